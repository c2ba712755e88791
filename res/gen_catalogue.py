#!/usr/bin/env python3
"""Turn res/messages.tsv into the string tables of both builds and the ids.

--header writes the ids as typed constants, msg::<name>, whose argument types
follow the English placeholders; a German text with other placeholders than
its English one stops the build. --rc writes STRINGTABLE sections for the Windows resource script (languages
1033 and 1031); --cpp writes the same blocks as compiled-in data for the POSIX
build: block (id >> 4) + 1 holds 16 entries, each a u16 count followed by that
many UTF-16 code units, so one reader walks both.
"""
import argparse
import re
import sys

LANGS = (("en", 1033, "LANG_ENGLISH, SUBLANG_ENGLISH_US"),
         ("de", 1031, "LANG_GERMAN, SUBLANG_GERMAN"))


# A printf conversion: flags, width, precision, length, conversion.
CONVERSION = re.compile(r"%([-+ #0]*)(\d*)(?:\.(\d*))?(hh|h|ll|l|z)?([%a-zA-Z])")
# The argument each conversion takes, as the typed ids declare it.
ARGUMENT_TYPES = {"s": "const char*", "u": "unsigned", "x": "unsigned", "X": "unsigned", "o": "unsigned",
                  "d": "int", "i": "int", "c": "int"}
NAME = re.compile(r"^[A-Z][A-Za-z0-9]*$")


def placeholders(text):
    """The conversions of a format, without "%%"."""
    return [m.group(4, 5) for m in CONVERSION.finditer(text) if m.group(5) != "%"]


def read_catalogue(path):
    messages = {}
    names = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 4:
                sys.exit(f"{path}:{number}: expected id, name, English and German text")
            msg_id = int(fields[0])
            if msg_id in messages or not 0 <= msg_id <= 0xFFFF:
                sys.exit(f"{path}:{number}: id {msg_id} repeated or out of range")
            name = fields[1]
            if not NAME.match(name) or name in names:
                sys.exit(f"{path}:{number}: name {name!r} repeated or not a CamelCase word")
            names.add(name)
            english, german = placeholders(fields[2]), placeholders(fields[3])
            if english != german:
                sys.exit(f"{path}:{number}: {name}: the German text takes other placeholders than the English one")
            for length, conversion in english:
                if length or conversion not in ARGUMENT_TYPES:
                    sys.exit(f"{path}:{number}: {name}: placeholder %{length or ''}{conversion} has no argument type")
            messages[msg_id] = {"name": name, "en": fields[2], "de": fields[3],
                                "args": [ARGUMENT_TYPES[c] for _, c in english]}
    return messages


def utf16_units(text):
    data = text.encode("utf-16-le")
    return [data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)]


def blocks(messages, lang):
    """Block number -> list of u16 words (16 counted entries)."""
    result = {}
    for block in sorted({(i >> 4) + 1 for i in messages}):
        words = []
        for entry in range(16):
            text = messages.get(((block - 1) << 4) | entry, {}).get(lang, "")
            units = utf16_units(text)
            words.append(len(units))
            words.extend(units)
        result[block] = words
    return result


def rc_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '""') + '"'


def write_rc(messages, out):
    out.write("// Generated from messages.tsv; do not edit.\n")
    for lang, _, rc_lang in LANGS:
        out.write(f"\nLANGUAGE {rc_lang}\nSTRINGTABLE\nBEGIN\n")
        for msg_id in sorted(messages):
            out.write(f"  {msg_id}, {rc_quote(messages[msg_id][lang])}\n")
        out.write("END\n")


def write_cpp(messages, out):
    out.write("// Generated from messages.tsv; do not edit.\n")
    out.write('#include "platform/linux/catalogue_data.h"\n\n')
    out.write("namespace tamblor::posix {\n")
    for lang, lang_id, _ in LANGS:
        table = blocks(messages, lang)
        for block, words in table.items():
            out.write(f"static constexpr std::uint16_t block_{lang}_{block}[] = {{")
            for i, w in enumerate(words):
                out.write(("\n    " if i % 12 == 0 else " ") + f"0x{w:04X},")
            out.write("\n};\n")
        out.write(f"\nconst StringBlock catalogue_{lang}[] = {{\n")
        for block, words in table.items():
            out.write(f"    {{{block}, block_{lang}_{block}, {len(words)}}},\n")
        out.write("    {0, nullptr, 0},\n};\n\n")
    out.write("}  // namespace tamblor::posix\n")


def write_header(messages, out):
    out.write("// Generated from messages.tsv; do not edit.\n")
    out.write("// The message ids, typed by the arguments their texts take.\n")
    out.write("#pragma once\n\n#include \"base/console.h\"\n\nnamespace tamblor::msg {\n\n")
    for msg_id in sorted(messages):
        m = messages[msg_id]
        out.write(f"inline constexpr Message<{', '.join(m['args'])}> {m['name']}{{{msg_id}}};\n")
    out.write("\n}  // namespace tamblor::msg\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("catalogue")
    parser.add_argument("--rc")
    parser.add_argument("--cpp")
    parser.add_argument("--header")
    args = parser.parse_args()
    messages = read_catalogue(args.catalogue)
    if args.header:
        with open(args.header, "w", encoding="utf-8", newline="\n") as out:
            write_header(messages, out)
    if args.rc:
        with open(args.rc, "w", encoding="utf-8", newline="\n") as out:
            write_rc(messages, out)
    if args.cpp:
        with open(args.cpp, "w", encoding="utf-8", newline="\n") as out:
            write_cpp(messages, out)


if __name__ == "__main__":
    main()
