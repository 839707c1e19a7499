#!/usr/bin/env bash
# Runs a command inside a root file system made by make_rootfs.sh, isolated from the machine and
# from any other run: private mount, process and network namespaces (only loopback), the tree seen
# through an overlay whose writes live in memory and vanish at the end, fresh /tmp, /run and
# /dev/shm. Every process started inside ends with the command. Needs root.
# Usage: enter.sh <rootfs> [--bind DIR]... [--ro-bind DIR]... -- command [args...]
# Bound folders appear inside at the same path as outside.
set -euo pipefail
rootfs="${1:?usage: enter.sh <rootfs> [--bind DIR|--ro-bind DIR]... -- command...}"
shift
binds=()
while (($#)); do
  case "$1" in
    --bind | --ro-bind) binds+=("$1" "$(realpath "$2")"); shift 2 ;;
    --) shift; break ;;
    *) echo "enter.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
(($#)) || { echo "enter.sh: no command" >&2; exit 2; }

# Inside the new namespaces (unshare's propagation default keeps these mounts private).
inner='
set -euo pipefail
rootfs="$1"; shift
binds=()
while [[ "$1" != -- ]]; do binds+=("$1" "$2"); shift 2; done
shift
ip link set lo up
work="$(mktemp -d /tmp/tavrik-enter.XXXXXX)"
trap "umount -R -l \"$work\" 2>/dev/null; rmdir \"$work\"" EXIT
mount -t tmpfs -o mode=0755 tavrik-overlay "$work"
mkdir "$work/upper" "$work/work" "$work/root"
mount -t overlay overlay -o "lowerdir=$rootfs,upperdir=$work/upper,workdir=$work/work" "$work/root"
root="$work/root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmp "$root/tmp"
mkdir -m 1777 "$root/tmp/.X11-unix"
mount -t tmpfs -o mode=0755 run "$root/run"
for ((i = 0; i < ${#binds[@]}; i += 2)); do
  dir="${binds[i + 1]}"
  mkdir -p "$root$dir"
  mount --bind "$dir" "$root$dir"
  [[ "${binds[i]}" == --ro-bind ]] && mount -o remount,bind,ro "$root$dir"
done
chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
  HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" ${CI:+CI="$CI"} "$@"
'
exec unshare --mount --pid --net --fork --kill-child -- \
  bash -c "$inner" enter "$rootfs" "${binds[@]}" -- "$@"
