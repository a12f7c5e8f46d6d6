# Sourced by scripts/run-vm-tests.sh: the Linux guest under QEMU, the emulated device behind its
# FTDI chip, and the host's three ways in: the guest's shell (guest), QEMU's monitor (qmp) and
# the device (board). The caller sets
#   run      an empty folder for this run's files (FIFOs, sockets, logs); absolute
#   kernel   the folder scripts/vm/kernel.sh printed
#   initrd   the guest's filesystem (scripts/vm/initramfs.sh)
#   tool     tvu-sim-serial
# Everything QEMU and the tool share lives in $run, under short names: a socket's path is
# limited to about a hundred characters.

# (vm_ names: case_helpers.sh's fail ends the processes in $pid and $tool_pid.)
vm_pid="" vm_tool_pid="" vm_accel=""

vm_say() { echo "vm: $*"; }

# The kernel, decompressed if kernel.sh could.
vm_kernel_image() {
    if [ -f "$kernel/vmlinux" ]; then echo "$kernel/vmlinux"; else echo "$kernel/vmlinuz"; fi
}

# vm_qemu ACCEL [ARGS...]: QEMU with the guest and its two serial ports (the console, a file;
# the agent, a pipe) in the background; vm_pid is its process.
vm_qemu() {
    local accel=$1
    shift
    local cpu=()
    [ "$accel" = kvm ] && cpu=(-cpu host)
    rm -f "$run"/agent.in "$run"/agent.out
    mkfifo "$run/agent.in" "$run/agent.out"
    (
        cd "$run" || exit 1
        exec qemu-system-x86_64 -accel "$accel" "${cpu[@]}" -m 512 -smp 1 \
            -nodefaults -no-user-config -display none -no-reboot \
            -kernel "$(vm_kernel_image)" -initrd "$initrd" \
            -append "console=ttyS0 quiet panic=-1" \
            -chardev file,id=console,path=console.log -serial chardev:console \
            -chardev pipe,id=agent,path=agent -serial chardev:agent \
            "$@"
    ) 2>>"$run/qemu.log" &
    vm_pid=$!
    # Held open both ways: a read never meets an end of file, an open never waits for QEMU.
    exec {agent_in}<>"$run/agent.in" {agent_out}<>"$run/agent.out"
}

# vm_line SECONDS: the guest's next line on its second serial port, in vm_line. Returns 1 when
# none came within SECONDS, 2 as soon as QEMU is seen to have ended (its words are in
# qemu.log). Reads in one-second slices, keeping what a slice left of a line for the next.
vm_line() {
    local part="" waited=0
    vm_line=""
    while ((waited < $1)); do
        if IFS= read -r -t 1 vm_line <&"$agent_out"; then
            vm_line=$part$vm_line
            return 0
        fi
        part+=$vm_line
        waited=$((waited + 1))
        kill -0 "$vm_pid" 2>/dev/null || return 2
    done
    return 1
}

# vm_ready SECONDS: whether the guest's /init said it is ready within SECONDS; 1 when it did
# not, 2 when QEMU ended meanwhile.
vm_ready() {
    local status
    for _ in $(seq "$1"); do
        vm_line 1
        status=$?
        [ "$status" = 0 ] && [ "$vm_line" = "@@ready" ] && return 0
        [ "$status" = 2 ] && return 2
    done
    return 1
}

vm_kill() {
    if [ -n "$vm_pid" ]; then
        kill -KILL "$vm_pid" 2>/dev/null
        wait "$vm_pid" 2>/dev/null
        vm_pid=""
    fi
    exec {agent_in}>&- {agent_out}<&-
}

# The accelerator: KVM only where it was seen to boot this guest on this machine, else TCG.
# /dev/kvm can be there and still not run a stock kernel (a paravirtual host's own module), so
# the first run tries it, and the verdict is kept with the host kernel and QEMU it holds for.
vm_choose_accel() {
    local verdicts=build/vm/accel key
    key="$(uname -r) $(qemu-system-x86_64 --version | head -n 1)"
    vm_accel=tcg
    if [ ! -r /dev/kvm ] || [ ! -w /dev/kvm ]; then
        vm_say "TCG (no usable /dev/kvm)"
        return
    fi
    local known
    known=$(grep -F "$key:" "$verdicts" 2>/dev/null | tail -n 1 | sed 's/.*: //')
    if [ -z "$known" ]; then
        vm_say "trying KVM (once for this host kernel and QEMU)"
        vm_qemu kvm
        vm_ready 10
        case $? in
            0) known=kvm ;;
            1) known=tcg ;;
            *) vm_kill; vm_say "QEMU did not start: $(tail -n 3 "$run/qemu.log")"; return 1 ;;
        esac
        vm_kill
        mkdir -p "$(dirname "$verdicts")"
        echo "$key: $known" >>"$verdicts"
    fi
    vm_accel=$known
    if [ "$vm_accel" = kvm ]; then
        vm_say "KVM: a guest under it came up on this host ($verdicts)"
    else
        vm_say "TCG: /dev/kvm is there, but a guest under KVM did not come up within 10 s on" \
            "this host ($verdicts)"
    fi
}

# Starts the device tool, then the VM with QEMU's FTDI chip on the xHCI bus, and waits until the
# guest is ready. False when it is not within 120 s.
vm_start() {
    vm_choose_accel || return 1
    mkfifo "$run/control"
    # The tool waits for QEMU's socket, up to 30 s.
    (cd "$run" && exec "$tool" --qemu-socket ft.sock --qemu-log chip.log --control control \
        timescale=0 >tool.txt 2>tool-stderr.txt) &
    vm_tool_pid=$!
    rm -f "$run"/qmp.in "$run"/qmp.out
    mkfifo "$run/qmp.in" "$run/qmp.out"
    local booting
    booting=$(date +%s%N)
    vm_qemu "$vm_accel" \
        -chardev pipe,id=qmp,path=qmp -mon chardev=qmp,mode=control \
        -device qemu-xhci,id=xhci \
        -chardev socket,id=ft,path=ft.sock,server=on,wait=off \
        -device usb-serial,bus=xhci.0,chardev=ft,id=ftdi \
        -trace 'usb_serial_*' -D chip.log
    exec {control}<>"$run/control" {qmp_in}<>"$run/qmp.in" {qmp_out}<>"$run/qmp.out"
    vm_ready 120 || return 1
    vm_say "guest ready $((($(date +%s%N) - booting) / 1000000)) ms after QEMU started"
    # The tool's first line says it is connected to the chip.
    for _ in $(seq 300); do
        [ "$(head -n 1 "$run/tool.txt")" = ft.sock ] && break
        kill -0 "$vm_tool_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ "$(head -n 1 "$run/tool.txt")" != ft.sock ]; then
        vm_say "tvu-sim-serial did not connect to QEMU's chip: $(cat "$run/tool-stderr.txt")"
        return 1
    fi
    qmp '{"execute":"qmp_capabilities"}'
}

vm_stop() {
    if [ -n "$vm_pid" ]; then
        printf '%s\n' "poweroff -f" >&"$agent_in"
        for _ in $(seq 50); do kill -0 "$vm_pid" 2>/dev/null || break; sleep 0.1; done
        vm_kill
    fi
    if [ -n "$vm_tool_pid" ]; then
        kill -TERM "$vm_tool_pid" 2>/dev/null
        wait "$vm_tool_pid" 2>/dev/null
        vm_tool_pid=""
    fi
}

# guest COMMAND [SECONDS]: runs COMMAND in the guest's shell. Its output lands in guest_output,
# its exit code in guest_code. False when the guest said nothing for SECONDS (default 60), or
# QEMU ended: then guest_code is "none" and guest_silence says which.
guest() {
    local status
    guest_output="" guest_code=none guest_silence=""
    printf '%s\n' "$1" >&"$agent_in"
    while vm_line "${2:-60}"; do
        if [[ $vm_line == "@@end "* ]]; then
            guest_code=${vm_line#@@end }
            return 0
        fi
        guest_output+=$vm_line$'\n'
    done
    status=$?
    if [ "$status" = 2 ]; then
        guest_silence="QEMU ended (see qemu.log and console.log in $run)"
    else
        guest_silence="the guest said nothing for ${2:-60} s"
    fi
    return 1
}

# qmp JSON: one command to QEMU's monitor; its answer in qmp_answer. False on an error or when
# no answer comes within 10 s. Events that come meanwhile are passed over.
qmp() {
    printf '%s\n' "$1" >&"$qmp_in"
    while IFS= read -r -t 10 qmp_answer <&"$qmp_out"; do
        case $qmp_answer in
            *'"return"'*) return 0 ;;
            *'"error"'*) return 1 ;;
        esac
    done
    qmp_answer="no answer within 10 s"
    return 1
}

# board FOLDER [KEY=VALUE...]: a fresh device behind the chip with these scenario keys
# (timescale=0 unless given), its flash image and trace in FOLDER. False when the tool refused.
board() {
    local folder=$1 count
    shift
    local keys=("flash=$folder/flash.bin" "trace=$folder/trace.txt")
    case " $* " in *" timescale="*) ;; *) keys+=(timescale=0) ;; esac
    keys+=("$@")
    count=$(($(grep -c '^board ' "$run/tool.txt") + 1))
    (IFS=';' && printf '%s\n' "${keys[*]}") >&"$control"
    wait_for "$run/tool.txt" "^board $count( |$)"
    ! grep -q "^board $count refused" "$run/tool.txt"
}
