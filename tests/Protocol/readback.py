"""Reads JSON from stdin with Python's own parser and prints every value, in
document order, one per line: path, kind, value; then the line "end".

Kinds: o object, a array, s string, n number, b boolean, z null. Keys in the
path, strings and numbers are printed with json.dumps (ASCII only; a whole
number prints without a fraction only when the text had none). Duplicate keys
are kept.
Exit status 1 with a message when the input is not one valid JSON value.
The last line tells a reader that cannot wait for the process (wine starts a
build machine's program without a handle to it) that the output is whole.
"""
import json
import sys


class Pairs(list):
    """An object's members as parsed: (key, value) pairs in text order."""


def walk(path, value, out):
    if isinstance(value, Pairs):
        out.append(f"{path}\to\t")
        for key, child in value:
            walk(f"{path}/{json.dumps(key)[1:-1]}", child, out)
    elif isinstance(value, list):
        out.append(f"{path}\ta\t")
        for index, child in enumerate(value):
            walk(f"{path}/{index}", child, out)
    elif isinstance(value, bool):
        out.append(f"{path}\tb\t{json.dumps(value)}")
    elif value is None:
        out.append(f"{path}\tz\t")
    elif isinstance(value, str):
        out.append(f"{path}\ts\t{json.dumps(value)}")
    else:
        out.append(f"{path}\tn\t{json.dumps(value)}")


def reject_constant(name):
    # NaN and Infinity are not JSON, though Python accepts them by default.
    raise ValueError(f"not JSON: {name}")


def main():
    raw = sys.stdin.buffer.read()
    try:
        tree = json.loads(raw.decode("utf-8"), object_pairs_hook=Pairs,
                          parse_constant=reject_constant)
    except ValueError as error:  # bad UTF-8, bad JSON, NaN
        print(f"invalid JSON: {error}\nend")
        return 1
    out = []
    walk("", tree, out)
    print("\n".join(out + ["end"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
