#!/usr/bin/env python3
"""CommonMethodLib(3) names every public call of the client headers and
every setting of docs/settings.md's table.

Usage: man_page_test.py SOURCE
"""
import os
import re
import sys


def public_calls(header, cls):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    body = text.split("class COMMONMETHODLIB_API %s" % cls)[1]
    body = body.split(" private:")[0].split("\n};")[0]
    return set(re.findall(r"^  (?:static )?[\w:<>,& ]+?[ &*](\w+)\(", body, re.M)) - {cls}


def main():
    source = sys.argv[1]
    with open(os.path.join(source, "docs", "CommonMethodLib.3"), encoding="utf-8") as f:
        page = f.read().replace("\\-", "-")
    names = set()
    for header, cls in (("src/EventUpload/EventUploadMgr.h", "CEventUploadMgr"),
                        ("src/Common/LibraryOptions.h", "CLibraryOptions"),
                        ("src/UserDataPath/UserDataPath.h", "CUserDataPath")):
        calls = public_calls(os.path.join(source, header), cls)
        if len(calls) < 4:
            print("too few calls found in %s: %s" % (header, sorted(calls)))
            return 1
        names |= calls
    names.add("libraryVersion")
    # The path helpers init uses inside are public for the tests only.
    internal = {"getOSUserPath", "isSystemPath", "containChinese"}
    missing = sorted(n for n in names - internal if not re.search(r"\b%s\(" % n, page))
    with open(os.path.join(source, "docs", "settings.md"), encoding="utf-8") as f:
        table = f.read().split("## Settings")[1].split("\n## ")[0]
    settings = set(re.findall(r"`(KORVEX_[A-Z_]+?)(?:_<N>)?`", table))
    environment = page.split(".SH ENVIRONMENT")[1].split(".SH ")[0]
    missing += sorted(s for s in settings if s not in environment)
    if missing:
        print("CommonMethodLib(3) leaves out: " + ", ".join(missing))
        return 1
    print("CommonMethodLib(3) names %d calls and %d settings" % (len(names - internal), len(settings)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
