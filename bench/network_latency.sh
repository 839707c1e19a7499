#!/usr/bin/env bash
# Runs the network latency bench (bench/network_latency.cpp) over a link of its own: two network
# namespaces joined by bench/delay_relay (40 ms each way, so an 80 ms round trip; this kernel has
# no netem), a TLS server in one with a throwaway certificate, the client in the other, trusting
# that certificate only (bound over the system's bundle in a mount namespace of its own). Needs
# root. Everything it makes goes when it ends. Prints the machine's load beside the figures.
# Usage: bench/network_latency.sh [build folder] [rounds, default 10]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${TAVRIK_BUILD_DIR:-$root/build}}")"
rounds="${2:-10}"
"$root/bench/ensure_built.sh" "$build" network_latency_bench
bench="$build/network_latency_bench"
relay="$build/delay_relay"

client_ns="tvk-cli-$$"
server_ns="tvk-srv-$$"
# Addresses inside the two namespaces only; nothing is routed anywhere else.
subnet="10.231.$(($$ % 200 + 20))"
client_ip="$subnet.1"
server_ip="$subnet.2"
work="$(mktemp -d /tmp/tavrik-netbench.XXXXXX)"
relay_pid="" server_pid=""

cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$relay_pid" ]] && kill "$relay_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "$client_ns" 2>/dev/null || true
  ip netns del "$server_ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$client_ns"
ip netns add "$server_ns"
# The relay ends when its input closes: a pipe this script holds.
mkfifo "$work/relay.in"
"$relay" "$client_ns" "$server_ns" 40 <"$work/relay.in" >"$work/relay.out" &
relay_pid=$!
exec 3>"$work/relay.in"
for _ in $(seq 100); do grep -q ready "$work/relay.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/relay.out" || { echo "the relay did not start" >&2; exit 1; }
ip -n "$client_ns" link set lo up
ip -n "$server_ns" link set lo up
ip -n "$client_ns" addr add "$client_ip" peer "$server_ip" dev tvk0
ip -n "$server_ns" addr add "$server_ip" peer "$client_ip" dev tvk0
ip -n "$client_ns" link set tvk0 up
ip -n "$server_ns" link set tvk0 up

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=$server_ip" -addext "subjectAltName=IP:$server_ip" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
ip netns exec "$server_ns" "$bench" serve "$server_ip" 8443 "$work/cert.pem" "$work/key.pem" 3 \
  >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.05; done
grep -q listening "$work/server.out" || { cat "$work/server.out" >&2; exit 1; }

echo "load before: $(uptime)"
unshare -m sh -c 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt &&
  exec ip netns exec "$2" "$3" measure "https://$4:8443" "$5"' \
  sh "$work/cert.pem" "$client_ns" "$bench" "$server_ip" "$rounds" | tee "$work/measure.out" |
  grep -v '^RATIO'
echo "load after: $(uptime)"
grep '^RATIO' "$work/measure.out"
