#!/usr/bin/env python3
"""Prints a connection profile (the registry hive file's text) for a data
source and login, the login in the stored digit form:

    scripts/write-profile.py DSN ALPHABET USER PASSWORD > registry.reg

ALPHABET is the build's ZENTOR_LOGIN_DIGIT_ALPHABET (four digits). Used by
scripts/run-demo.sh and bench/run.sh to point the tool at a server's data
source with the least-privilege login.
"""

import sys


def digits(text, alphabet):
    # Four digits per code page 936 byte, the most significant bit pair first.
    return "".join(alphabet[(b >> s) & 3] for b in text.encode("gbk") for s in (6, 4, 2, 0))


def main(argv):
    if len(argv) != 5 or len(argv[2]) != 4:
        print(f"usage: {argv[0]} DSN ALPHABET USER PASSWORD", file=sys.stderr)
        return 2
    dsn, alphabet, user, password = argv[1:5]
    if '"' in dsn or "\\" in dsn:
        print(f"{argv[0]}: the data source name may not hold \" or \\", file=sys.stderr)
        return 2
    print("REGEDIT4\n")
    print("[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuorvanSoft\\Lib]")
    print(f'"ODBCNAME"="{dsn}"')
    print(f'"USERNAME"="{digits(user, alphabet)}"')
    print(f'"PASSWORD"="{digits(password, alphabet)}"')
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
