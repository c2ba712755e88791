#!/usr/bin/env python3
"""Turn res/messages.tsv into the string tables of both builds.

--rc writes STRINGTABLE sections for the Windows resource script (languages
1033 and 1031); --cpp writes the same blocks as compiled-in data for the POSIX
build: block (id >> 4) + 1 holds 16 entries, each a u16 count followed by that
many UTF-16 code units, so one reader walks both.
"""
import argparse
import sys

LANGS = (("en", 1033, "LANG_ENGLISH, SUBLANG_ENGLISH_US"),
         ("de", 1031, "LANG_GERMAN, SUBLANG_GERMAN"))


def read_catalogue(path):
    messages = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3:
                sys.exit(f"{path}:{number}: expected id, English and German text")
            msg_id = int(fields[0])
            if msg_id in messages or not 0 <= msg_id <= 0xFFFF:
                sys.exit(f"{path}:{number}: id {msg_id} repeated or out of range")
            messages[msg_id] = {"en": fields[1], "de": fields[2]}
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
    out.write('#include "platform/posix/catalogue_data.h"\n\n')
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("catalogue")
    parser.add_argument("--rc")
    parser.add_argument("--cpp")
    args = parser.parse_args()
    messages = read_catalogue(args.catalogue)
    if args.rc:
        with open(args.rc, "w", encoding="utf-8", newline="\n") as out:
            write_rc(messages, out)
    if args.cpp:
        with open(args.cpp, "w", encoding="utf-8", newline="\n") as out:
            write_cpp(messages, out)


if __name__ == "__main__":
    main()
