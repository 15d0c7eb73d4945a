#!/bin/sh
# The man pages and the bash completions against the programs themselves:
# every option bootload-uploader --help (and --pack --help) and bootsim --help
# list is in the man page, with its value, and offered by the completion, and
# neither holds an option the programs do not list (the internal ones least of
# all). The completion also completes what each option's value is: ports,
# files, folders, nothing; a release, a HEX file. Both with bash-completion
# loaded and without it. Then mandoc -T lint and shellcheck, where installed.
# Usage: man-and-completion-test.sh SOURCE_DIR FRONT BOOTSIM WORK
set -eu
source=$1 front=$2 bootsim=$3 work=$4
bash_completion=/usr/share/bash-completion/bash_completion
hidden="--report-fd --after-unit"

rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Option entries, one a line as "OPTION VALUE" (VALUE empty for a flag), from
# lines that start with options as --help writes them: "-p, --port PORT"
# gives -p and --port, each with PORT.
option_entries() {
    awk '{
        rest = $0
        sub(/^ +/, "", rest)
        names = ""
        value = ""
        while (match(rest, /^--?[A-Za-z0-9][-A-Za-z0-9]*/)) {
            names = names " " substr(rest, 1, RLENGTH)
            rest = substr(rest, RLENGTH + 1)
            if (match(rest, /^ [A-Z][A-Z0-9:]*/)) {
                value = substr(rest, 2, RLENGTH - 1)
                break
            }
            if (rest !~ /^, /)
                break
            rest = substr(rest, 3)
        }
        count = split(names, name, " ")
        for (i = 1; i <= count; i++)
            print name[i] " " value
    }'
}

# The options named in a text, one a line: a word that starts with one or
# two dashes and a letter, as "--port" in "--port=COM3".
option_words() {
    awk '{
        line = $0
        while (match(line, /(^|[^A-Za-z0-9_-])--?[A-Za-z][-A-Za-z0-9]*/)) {
            word = substr(line, RSTART, RLENGTH)
            sub(/^[^-]/, "", word)
            print word
            line = substr(line, RSTART + RLENGTH)
        }
    }' | sort -u
}

# The entries of the usage's option table, then those the usage lines
# (the synopsis) add.
help_entries() {
    text=$1
    printf '%s\n' "$text" | grep '^  -' | option_entries >"$work/table"
    printf '%s\n' "$text" | grep -E '^(Usage:|usage:| {7}[^ ])' | sed -e 's/^[^ ]* [^ ]*//' -e 's/[][]/ /g' \
        | tr ' ' '\n' | awk 'NF' | awk '/^-/ { if (option != "") print option " "; option = $0; next }
            option != "" && /^[A-Z][A-Z0-9:]*$/ { print option " " $0; option = ""; next }
            { if (option != "") print option " "; option = "" }
            END { if (option != "") print option " " }' >"$work/synopsis"
    cat "$work/table"
    awk 'NR == FNR { known[$1] = 1; next } !($1 in known)' "$work/table" "$work/synopsis" | sort -u
}

# A man page as plain text: no font changes, escapes resolved, requests gone
# but their arguments kept.
man_text() {
    sed -e '/^\.\\"/d' -e 's/^\.[A-Za-z]* *//' -e 's/"//g' \
        -e 's/\\f[BIRP]//g' -e 's/\\f([A-Z][A-Z]//g' -e 's/\\(..//g' \
        -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\&//g' -e 's/\\ / /g' "$1"
}

# The man page's option entries: the tags of its tagged paragraphs that
# start with an option.
man_entries() {
    awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$1" >"$work/tags"
    man_text "$work/tags" | grep '^-' | option_entries
}

# The options a man page names, outside examples of other programs: in an
# example only the lines that run PROGRAM and their continuations count.
man_options() {
    program=$2
    awk -v program="$program" '
        /^\.EX/ { example = 1; next }
        /^\.EE/ { example = 0; next }
        !example { print; next }
        {
            line = $0
            gsub(/\\-/, "-", line)
            counts = index(line, program " ") == 1 || continued
            continued = counts && line ~ /\\e$/
            if (counts) print
        }' "$1" >"$work/counted"
    man_text "$work/counted" | option_words
}

# The options a completion script names, comments left out: the long ones
# (a single dash also starts bash's own options).
completion_options() {
    grep -v '^ *#' "$1" | option_words | grep -- '^--'
}

# What the completion in SCRIPT offers for LINE, one word a line, run in
# folder DIR with bash-completion loaded when MODE is "with"; serial ports
# are looked for under DEV.
offers() {
    script=$1 mode=$2 dir=$3 dev=$4 line=$5
    # shellcheck disable=SC2016 # the script is bash's, with its own arguments
    bash -c '
        mode=$1 script=$2 dir=$3 line=$5
        [ "$mode" = with ] && . /usr/share/bash-completion/bash_completion
        . "$script"
        _bootload_uploader_dev=$4
        cd "$dir" || exit 1
        # readline cuts the line at blanks and at each =, a word of its own
        read -ra COMP_WORDS <<<"${line//=/ = }"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
        function=$(complete -p "${COMP_WORDS[0]}" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"
    ' offers "$mode" "$script" "$dir" "$dev" "$line" | awk 'NF' | sort -u
}

words_of() { printf '%s\n' "$@" | awk 'NF' | sort -u; }

# Fails unless the words $3 and $4 (one a line) are the same set.
same_words() {
    [ "$3" = "$4" ] && return 0
    fail "$1: $2"
    printf '%s\n' "$3" | sed 's/^/    expected: /'
    printf '%s\n' "$4" | sed 's/^/    found:    /'
}

# --- what the programs list
front_help=$("$front" --help) || { echo "FAIL: $front --help"; exit 1; }
pack_help=$("$front" --pack --help) || { echo "FAIL: $front --pack --help"; exit 1; }
sim_help=$("$bootsim" --help) || { echo "FAIL: $bootsim --help"; exit 1; }
help_entries "$front_help
$pack_help" >"$work/front.entries"
printf '%s\n' "$front_help" | grep '^  -' | option_entries >"$work/front.main.entries"
# What --pack takes besides the HEX files: the options on its usage line.
printf '%s\n' "$pack_help" | grep '^Usage:' | option_words | grep -vx -- --pack >"$work/pack.names"
awk 'NR == FNR { names[$1]; next } $1 in names' "$work/pack.names" "$work/front.entries" >"$work/front.pack.entries"
# bootsim's usage does not list --help itself, which prints it.
{ help_entries "$sim_help"; echo "--help "; } | sort -u >"$work/bootsim.entries"
for entries in front front.main front.pack bootsim; do
    [ "$(wc -l <"$work/$entries.entries")" -gt 1 ] || fail "$entries: too few options read from --help"
done

# --- the man pages
check_man_page() {
    name=$1 entries=$2 page=$source/docs/man/$name.1
    [ -f "$page" ] || { fail "$page is missing"; return; }
    same_words "$page" "the options with their values, as --help lists them" \
        "$(sort -u "$entries")" "$(man_entries "$page" | sort -u)"
    listed=$(cut -d' ' -f1 "$entries" | sort -u)
    for option in $(man_options "$page" "$name"); do
        printf '%s\n' "$listed" | grep -qx -- "$option" || fail "$page names $option, which --help does not list"
    done
}
check_man_page bootload-uploader "$work/front.entries"
check_man_page bootsim "$work/bootsim.entries"

# --- the completions, read
for name in bootload-uploader bootsim; do
    script=$source/completion/$name
    [ -f "$script" ] || { fail "$script is missing"; continue; }
    entries=$work/front.entries
    [ "$name" = bootsim ] && entries=$work/bootsim.entries
    for option in $(completion_options "$script"); do
        cut -d' ' -f1 "$entries" | grep -qx -- "$option" || fail "$script names $option, which --help does not list"
    done
done
for file in "$source"/docs/man/*.1 "$source"/completion/*; do
    for option in $hidden; do
        grep -n -- "$option" "$file" && fail "$file names the internal $option"
    done
done

# --- the completions, run
dev=$work/dev
mkdir -p "$dev/serial/by-id" "$work/files/sub" "$work/empty"
: >"$dev/ttyUSB0"
: >"$dev/ttyACM1"
: >"$dev/ttyS3"
: >"$dev/null"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
for file in a.exe B.EXE "my release.exe" c.hex notes.txt -x.exe; do : >"$work/files/$file"; done
coms=$(i=1; while [ "$i" -le 20 ]; do echo "COM$i"; i=$((i + 1)); done)
ports=$(words_of "$dev/ttyUSB0" "$dev/ttyACM1" "$dev/ttyS3" \
    "$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" "$coms")
releases=$(words_of a.exe B.EXE "my release.exe" sub)
all_files=$(words_of "$releases" c.hex notes.txt -x.exe)

modes=without
if [ -f "$bash_completion" ]; then
    modes="with without"
else
    echo "SKIP: completion with bash-completion loaded: $bash_completion is missing"
fi
front_script=$source/completion/bootload-uploader
sim_script=$source/completion/bootsim
main_options=$(cut -d' ' -f1 "$work/front.main.entries" | sort -u)
# -h and --help print the usage of --pack after it.
pack_options=$({ cat "$work/pack.names"; echo -h; echo --help; } | sort -u)
sim_options=$(cut -d' ' -f1 "$work/bootsim.entries" | sort -u)
for mode in $modes; do
    # The cases: what is typed, and what the completion must offer, in the
    # folder of files.
    while IFS='|' read -r script line expected; do
        case $expected in
            ports) expected=$ports ;;
            main-options) expected=$main_options ;;
            pack-options) expected=$pack_options ;;
            bootsim-options) expected=$sim_options ;;
            releases) expected=$releases ;;
            all-files) expected=$all_files ;;
            *)
                # shellcheck disable=SC2086 # the words listed
                expected=$(words_of $expected)
                ;;
        esac
        found=$(offers "$script" "$mode" "$work/files" "$dev" "$line")
        same_words "$mode bash-completion" "'$line'" "$expected" "$found"
    done <<EOF
$front_script|bootload-uploader --po|--port
$front_script|bootload-uploader x.exe --port |ports
$front_script|bootload-uploader x.exe -p |ports
$front_script|bootload-uploader --port=|ports
$front_script|bootload-uploader --port=$dev/ttyU|$dev/ttyUSB0
$front_script|bootload-uploader -p $dev/serial/|$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
$front_script|bootload-uploader -|main-options
$front_script|bootload-uploader --quiet --pack a.hex -|pack-options
$front_script|bootload-uploader |releases
$front_script|bootload-uploader --quiet x|
$front_script|bootload-uploader -- -|-x.exe
$front_script|bootload-uploader --pack |c.hex sub
$front_script|bootload-uploader --pack c.hex --template |all-files
$front_script|bootload-uploader --pack c.hex --out |sub
$front_script|bootload-uploader x.exe --station --report |all-files
$front_script|bootload-uploader x.exe --image-out=|all-files
$front_script|bootload-uploader x.exe --count |
$sim_script|bootsim |bootsim-options
$sim_script|bootsim --pace --tr|--trace
$sim_script|bootsim --flash-out |all-files
$sim_script|bootsim --page-size |
EOF
    # After an option that takes a value the next word is that value, never
    # an option; after one that takes none, options follow.
    while IFS='|' read -r script prefix entries; do
        while read -r option value; do
            typed="$prefix $option -"
            found=$(offers "$script" "$mode" "$work/empty" "$dev" "$typed")
            if [ -n "$value" ] && [ -n "$found" ]; then
                fail "$mode bash-completion: '$typed' offers options, but $option takes $value"
            elif [ -z "$value" ] && [ -z "$found" ]; then
                fail "$mode bash-completion: '$typed' offers nothing, but $option takes no value"
            fi
        done <"$entries"
    done <<EOF
$front_script|bootload-uploader|$work/front.main.entries
$front_script|bootload-uploader --pack|$work/front.pack.entries
$sim_script|bootsim|$work/bootsim.entries
EOF
done

# --- the exit codes: --help, the man page's EXIT STATUS and the README's table
# name the same codes, and the order from worst that --help gives.
help_codes=$("$front" --help | sed -n '/^Exit codes:/,/^[^ ]/s/^  \([0-9][0-9]*\) .*/\1/p' | sort -n | tr '\n' ' ')
man_codes=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /{/^\.B [0-9][0-9]*$/s/^\.B //p}' "$source/docs/man/bootload-uploader.1" |
    awk '$1 < 10 || $1 > 17' | sort -n | tr '\n' ' ')
readme_codes=$(sed -n 's/^| \([0-9][0-9]*\) | .*/\1/p' "$source/README.md" | sort -n | tr '\n' ' ')
[ -n "$help_codes" ] || fail "--help lists no exit codes"
[ "$man_codes" = "$help_codes" ] || fail "the man page's exit codes '$man_codes' are not --help's '$help_codes'"
[ "$readme_codes" = "$help_codes" ] || fail "README's exit codes '$readme_codes' are not --help's '$help_codes'"
worst_first() { tr '\n' ' ' | sed -n 's/.*from worst[^:]*: \([0-9, ]*[0-9]\).*/\1/p'; }
help_order=$("$front" --help | worst_first)
[ -n "$help_order" ] || fail "--help gives no order from worst"
[ "$(worst_first <"$source/docs/man/bootload-uploader.1")" = "$help_order" ] ||
    fail "the man page's order from worst is not --help's '$help_order'"
[ "$(worst_first <"$source/README.md")" = "$help_order" ] || fail "README's order from worst is not --help's '$help_order'"

# --- the linters
if command -v mandoc >/dev/null; then
    for page in "$source"/docs/man/*.1; do
        if ! report=$(mandoc -T lint "$page" 2>&1) || [ -n "$report" ]; then
            fail "mandoc -T lint $page: $report"
        fi
    done
else
    echo "SKIP: mandoc -T lint: mandoc is not installed"
fi
if command -v shellcheck >/dev/null; then
    shellcheck "$source"/completion/* "$0" || fail "shellcheck"
else
    echo "SKIP: shellcheck: shellcheck is not installed"
fi

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "man pages and completions agree with --help"
