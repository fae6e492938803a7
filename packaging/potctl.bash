# bash completion for potctl: commands, the options each command takes and
# their values, COM numbers, the lines a profile inverts, the simulated
# bus's items and serial device paths (never the system's console). Options
# are offered in their long and short forms, --help and --version with
# every command.
#
# What potctl takes is the list below joined with what the potctl being
# completed says in its --help (read once per shell and program), so that a
# new command, option or sim: item shows up without touching this file. The
# help names under each option the commands that take it.

# NAME, or NAME=VALUE for an option that takes one: VALUE is either the
# choices (a|b) or a word saying what to complete (N, PATH, ...).
_potctl_known_commands='set get scan check detect list map'
_potctl_known_options='--build=6|4 --port=N --pins=N --pot=0|1|both --hold --device=PATH
    --invert=LINES --read-delay=US --save --default --help --version'
_potctl_known_short='-b=--build -p=--port -a=--pins -w=--pot -d=--device -h=--help -V=--version'
_potctl_known_lines='none dtr rts cts txd'
_potctl_known_sim='absent pins=N stuck-low unpowered broken-path latency=US unplug-after=N
    invert-dtr invert-rts invert-cts invert-txd cts-lag=US txd-power mid-read mid-ack stuck-wiper=N'

# Reads PROGRAM --help into the tables, once for each program.
_potctl_learn()
{
    local program=$1
    [[ ${_potctl_learned-} == "$program" ]] && return
    _potctl_learned=$program
    declare -gA _potctl_option=() _potctl_short=() _potctl_sim=() _potctl_command=() _potctl_for=()
    local word name value
    for word in $_potctl_known_commands; do _potctl_command[$word]=1; done
    for word in $_potctl_known_options; do
        name=${word%%=*}; value=; [[ $word == *=* ]] && value=${word#*=}
        _potctl_option[$name]=$value
    done
    for word in $_potctl_known_short; do _potctl_short[${word%%=*}]=${word#*=}; done
    for word in $_potctl_known_sim; do _potctl_sim[$word]=1; done

    local help line usage=0 last=
    help=$(command "$program" --help 2>/dev/null) || return 0
    while IFS= read -r line; do
        # Usage lines, "potctl [OPTION]... COMMAND ...": the commands.
        if [[ $line == Usage:* ]]; then usage=1; line=${line#Usage:}; fi
        if ((usage)); then
            if [[ $line =~ ^[[:space:]]+[^[:space:]]*potctl[[:space:]]+(\[OPTION\]\.\.\.[[:space:]]+)?([a-z][a-z-]*) ]]; then
                _potctl_command[${BASH_REMATCH[2]}]=1
                continue
            fi
            usage=0
        fi
        # Option lines, "  -b, --build 6|4   text" or "      --hold   text".
        if [[ $line =~ ^[[:space:]]+(-([[:alnum:]]),[[:space:]]+)?(--[[:alnum:]][[:alnum:]-]*)([=[:space:]]([^[:space:]]+))? ]]; then
            name=${BASH_REMATCH[3]}
            value=${BASH_REMATCH[5]}
            [[ -n ${BASH_REMATCH[2]} ]] && _potctl_short[-${BASH_REMATCH[2]}]=$name
            # A value is one word right after the option, not the text two spaces on.
            [[ $line =~ --${name#--}[=\ ][^[:space:]] ]] || value=
            _potctl_option[$name]=$value
            last=$name
        # Under an option, "(set, get and check)": the commands that take it.
        elif [[ -n $last && $line =~ ^[[:space:]]+\(([a-z][a-z, ]*)\)[[:space:]]*$ ]]; then
            word=${BASH_REMATCH[1]//,/ }
            _potctl_for[$last]=" ${word// and / } "
        elif [[ ! $line =~ ^[[:space:]] ]]; then
            last=
        fi
    done <<<"$help"
    # The sim: items, wherever the text names them.
    while read -r word; do
        [[ -n $word ]] && _potctl_sim[${word#sim:}]=1
    done < <(grep -oE 'sim:[a-z][a-z-]*(=[A-Z]+)?' <<<"$help")
}

# The devices a port can be given: serial device paths, files under the
# path being typed, "sim" and the sim: items (after "sim:" or a comma).
_potctl_devices()
{
    local cur=$1 item head
    local -A seen=()
    if [[ $cur == sim:* ]]; then
        head=${cur%,*}
        [[ $head == "$cur" ]] && head=sim: || head+=,
        for item in "${!_potctl_sim[@]}"; do
            [[ $item == *=* ]] && item=${item%%=*}=
            printf '%s\n' "$head$item"
        done
        return
    fi
    printf '%s\n' sim sim:
    # The system's console is never a port to offer (potctl refuses it).
    local path name
    for name in $(cat /sys/class/tty/console/active 2>/dev/null) \
                $(awk '{print $1}' /proc/consoles 2>/dev/null); do
        seen[/dev/$name]=1
    done
    for path in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/* \
                $([[ $cur == */* || $cur == .* ]] && compgen -f -- "$cur"); do
        [[ -e $path && -z ${seen[$path]-} && -z ${seen[$(readlink -f "$path")]-} ]] \
            && seen[$path]=1 && printf '%s\n' "$path"
    done
}

# The values of --invert: none, or a comma list of lines, each once.
_potctl_lines()
{
    local cur=$1 head= line
    [[ $cur == *,* ]] && head=${cur%,*},
    [[ -z $head ]] && printf '%s\n' none
    for line in $_potctl_known_lines; do
        [[ $line == none || ,$head == *,$line,* ]] && continue
        printf '%s\n' "$head$line"
    done
}

# The values of option NAME that start with CUR, with PORTS ports.
_potctl_values()
{
    local name=$1 cur=$2 ports=$3 value=${_potctl_option[$1]-}
    case $name in
        --port) seq 1 "$ports" ;;
        --pins) printf '%s\n' {0..7} ;;
        --device) _potctl_devices "$cur" ;;
        --invert) _potctl_lines "$cur" ;;
        *) [[ $value == *\|* ]] && printf '%s\n' ${value//|/ } ;;
    esac
}

_potctl()
{
    local line=${COMP_LINE-} point=${COMP_POINT-}
    if [[ -z $line ]]; then
        line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
        point=${#line}
    fi
    line=${line:0:point}
    # The words as typed, whatever COMP_WORDBREAKS cut them at (":" in
    # "sim:absent", "=" in "--port=2").
    local -a words
    read -ra words <<<"$line"
    local cur=
    [[ $line == *[[:space:]] ]] || { cur=${words[-1]-}; unset 'words[-1]'; }
    _potctl_learn "${words[0]:-potctl}"

    local i word command= prev= ports=6
    local -a args=()
    for ((i = 1; i < ${#words[@]}; ++i)); do
        word=${words[i]}
        [[ -n ${_potctl_short[$word]-} ]] && word=${_potctl_short[$word]}
        if [[ -n $prev ]]; then
            [[ $prev == --build && $word == 4 ]] && ports=4
            prev=
        elif [[ $word == --build=4 ]]; then
            ports=4
        elif [[ $word == -?* && $word != *=* ]]; then
            [[ -n ${_potctl_option[$word]-} ]] && prev=$word
        elif [[ $word != -* && -z $command ]]; then
            command=$word
        elif [[ $word != -* ]]; then
            args+=("$word")
        fi
    done

    local -a candidates=()
    local head=
    if [[ -n $prev ]]; then
        mapfile -t candidates < <(_potctl_values "$prev" "$cur" "$ports")
    elif [[ $cur == --*=* ]]; then
        head=${cur%%=*}=
        mapfile -t candidates < <(_potctl_values "${cur%%=*}" "${cur#*=}" "$ports")
    elif [[ $cur == -* ]]; then
        # With a command: only the options it takes (those the help names
        # it under), and --help and --version; before one, every option.
        # Each in its long form, and its short one where it has one.
        local -A offered=()
        for word in "${!_potctl_option[@]}"; do
            if [[ -z $command || $word == --help || $word == --version || ${_potctl_for[$word]-} == *" $command "* ]]; then
                candidates+=("$word")
                offered[$word]=1
            fi
        done
        for word in "${!_potctl_short[@]}"; do
            [[ -n ${offered[${_potctl_short[$word]}]-} ]] && candidates+=("$word")
        done
    elif [[ -z $command ]]; then
        candidates=("${!_potctl_command[@]}")
    elif [[ $command == map && ${#args[@]} == 0 ]]; then
        candidates=({1..6})
    elif [[ $command == map && ${#args[@]} == 1 ]]; then
        mapfile -t candidates < <(_potctl_devices "$cur")
    fi

    COMPREPLY=()
    for word in "${candidates[@]}"; do
        word=$head$word
        [[ $word == "$cur"* ]] || continue
        [[ $word == */* && -d $word && $word != */ ]] && word+=/
        COMPREPLY+=("$word")
    done
    # bash replaces only what follows the last word break in the word (the
    # "absent" of "sim:absent"): each candidate loses the same head.
    local cut=
    for ((i = ${#cur} - 1; i >= 0; --i)); do
        if [[ ${COMP_WORDBREAKS-} == *"${cur:i:1}"* && ${cur:i:1} != [[:space:]] ]]; then
            cut=${cur:0:i+1}
            break
        fi
    done
    if [[ -n $cut ]]; then
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]#"$cut"}; done
    fi
    # "sim:", "sim:pins=", "--port=", "dtr," and a folder want more typing, not a space.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *[=:,/] || -z ${COMPREPLY[0]} ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}
complete -F _potctl potctl
