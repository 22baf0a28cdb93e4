#!/usr/bin/env python3
"""The README's C++ client is the example client, byte for byte.

Usage: readme_client.py README.md examples/client/main.cpp
"""
import re
import sys


def main():
    readme, example = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        blocks = re.findall(r"^```cpp\n(.*?)^```$", f.read(), re.S | re.M)
    clients = [b for b in blocks if "int main(" in b]
    if len(clients) != 1:
        print("expected one C++ block with main() in %s, found %d" % (readme, len(clients)))
        return 1
    with open(example, encoding="utf-8") as f:
        code = f.read()
    if clients[0] != code:
        print("the README's client differs from %s" % example)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
