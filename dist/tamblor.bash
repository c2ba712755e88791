# bash completion for tamblor: actions, options, chip names, flash settings,
# serial ports (their stable /dev/serial/by-id names first) and files.

_tamblor_actions="version image_info make_image elf2image merge_bin load_ram read_mem write_mem dump_mem
erase_region erase_flash write_flash read_flash verify_flash read_flash_status write_flash_status run read_mac
flash_id chip_id get_security_info test monitor"
_tamblor_options="-h --help -p -b -c -fm -fs -ff -i -o -r -fa -m -mb -nr"
_tamblor_chips="ESP8266 ESP32 ESP32S2 ESP32S3 ESP32C3 ESP32C6 ESP32H2 ESP32C2 ESP32P4"

# Serial ports present: by-id links, then USB and ACM devices, then the word
# "list" (-p list shows them all) and "all" (every free USB port, each a board), then the
# beginnings of the network ports (rfc2217://HOST:PORT, socket://HOST:PORT). _TAMBLOR_DEV stands in for /dev in tests.
_tamblor_ports() {
    local dev=${_TAMBLOR_DEV:-/dev} path
    for path in "$dev"/serial/by-id/* "$dev"/ttyUSB* "$dev"/ttyACM*; do
        [ -e "$path" ] && printf '%s\n' "$path"
    done
    printf 'list\nall\nrfc2217://\nsocket://\n'
}

_tamblor() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local IFS=$'\n' i word action=""
    COMPREPLY=()
    compopt -o nosort 2>/dev/null  # ports come in their own order

    case $prev in
        -p)
            COMPREPLY=($(compgen -W "$(_tamblor_ports)" -- "$cur"))
            [[ $cur == /* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
            # A network port's host and port follow its scheme without a space.
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace 2>/dev/null
            return ;;
        -c) COMPREPLY=($(IFS=' '; compgen -W "$_tamblor_chips" -- "${cur^^}")); return ;;
        -fm) COMPREPLY=($(IFS=' '; compgen -W "qio qout dio dout keep" -- "$cur")); return ;;
        -fs) COMPREPLY=($(IFS=' '; compgen -W "1MB 2MB 4MB 8MB keep" -- "$cur")); return ;;
        -ff) COMPREPLY=($(IFS=' '; compgen -W "40M 26M 20M 80M keep" -- "$cur")); return ;;
        -b) COMPREPLY=($(IFS=' '; compgen -W "115200 230400 460800 921600 1500000 2000000" -- "$cur")); return ;;
        -mb) COMPREPLY=($(IFS=' '; compgen -W "115200 74880 9600 230400 460800 921600" -- "$cur")); return ;;
        -i|-o) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac

    # The action word: the first word that is neither an option nor an option's value.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -p|-b|-mb|-c|-fm|-fs|-ff|-i|-o) ((i++)) ;;
            -*) ;;
            *) action=$word; break ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(IFS=' '; compgen -W "$_tamblor_options" -- "$cur"))
    elif [[ -z $action ]]; then
        COMPREPLY=($(IFS=$' \n'; compgen -W "$_tamblor_actions" -- "$cur"))
    else
        compopt -o filenames 2>/dev/null  # file arguments
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _tamblor tamblor
