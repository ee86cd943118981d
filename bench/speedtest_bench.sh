#!/usr/bin/env bash
# Speed-test benchmark: the service and a local speed-test server in two network
# namespaces joined by one veth pair, each direction shaped with tc netem; reports
# measured / configured for download, upload and ping.
#   TARVO_BINARY  service binary (default build/src/main/tarvo-service)
#   DOWN_MBIT (50) UP_MBIT (20) RTT_MS (20)  the shaped link; RTT is split over both ways
#   ROUNDS (3)    speed tests to run; medians are reported
# Needs root (ip netns). Nothing leaves the two namespaces: the service namespace
# has only loopback and the /30 to the server namespace, and no default route.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${TARVO_BINARY:-$root/build/src/main/tarvo-service}"
down="${DOWN_MBIT:-50}" up="${UP_MBIT:-20}" rtt="${RTT_MS:-20}" rounds="${ROUNDS:-3}"
[ "$(id -u)" -eq 0 ] || { echo "run as root (ip netns)"; exit 2; }
[ -x "$bin" ] || { echo "no service binary at $bin"; exit 2; }

srv="stb-srv-$$" svc="stb-svc-$$"
work="$(mktemp -d /tmp/speedtest-bench.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$svc" 2>/dev/null || true
  ip netns del "$srv" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$svc"
# The pair is made inside the namespaces, so no lab link ever sits in the host's.
ip -n "$svc" link add veth0 type veth peer name veth1 netns "$srv"
ip -n "$srv" addr add 10.77.0.1/30 dev veth1
ip -n "$svc" addr add 10.77.0.2/30 dev veth0
for ns in "$srv" "$svc"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set veth1 up
ip -n "$svc" link set veth0 up
half=$(awk "BEGIN{print $rtt/2}")
# Egress of each end: the server's side shapes the download, the service's the upload.
# netem shapes rate and delay together; kernels built without it get a token bucket
# for the rate and the fake server holding every answer for one round trip instead.
fake_delay=0
if ip netns exec "$srv" tc qdisc add dev veth1 root netem delay "${half}ms" rate "${down}mbit" limit 100000 2>/dev/null; then
  ip netns exec "$svc" tc qdisc add dev veth0 root netem delay "${half}ms" rate "${up}mbit" limit 100000
  shaping="netem: rate and ${half} ms each way"
else
  ip netns exec "$srv" tc qdisc add dev veth1 root tbf rate "${down}mbit" burst 32kb latency 100ms
  ip netns exec "$svc" tc qdisc add dev veth0 root tbf rate "${up}mbit" burst 32kb latency 100ms
  fake_delay="$rtt"
  shaping="no netem in this kernel: tbf for the rate, the server delays each answer ${rtt} ms"
fi

ip netns exec "$srv" python3 "$root/tests/e2e/fakes/speedtest_fake.py" --host 10.77.0.1 --port 8080 \
  --delay-ms "$fake_delay" >"$work/fake.log" 2>&1 &
pids+=($!)
port=48181
ip netns exec "$svc" env NO_COLOR=1 TARVO_SPEEDTEST_URL=http://10.77.0.1:8080 TARVO_CLOUD_URL=http://127.0.0.1:9 \
  XDG_CONFIG_HOME="$work/config" "$bin" -p "$port" -d "$work/tarvo.db" >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "listening on" "$work/service.log" 2>/dev/null && grep -q listening "$work/fake.log" && break
  sleep 0.1
done
grep -q "listening on" "$work/service.log" || { cat "$work/service.log"; exit 1; }

echo "link: ${down} Mbit/s down, ${up} Mbit/s up, ${rtt} ms round trip ($shaping)"
for i in $(seq "$rounds"); do
  ip netns exec "$svc" curl -s -X POST "http://127.0.0.1:$port/api/speedtest" >"$work/run-$i.json"
  echo "run $i: $(cat "$work/run-$i.json")"
done

python3 - "$work" "$rounds" "$down" "$up" "$rtt" <<'PY'
import json, statistics, sys
work, rounds, down, up, rtt = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:])
runs = [json.load(open(f"{work}/run-{i}.json")) for i in range(1, rounds + 1)]
med = {k: statistics.median(r[k] for r in runs) for k in ("download", "upload", "ping", "jitter")}
print()
print(f"{'figure':<10}{'configured':>12}{'measured':>12}{'ratio':>8}")
for k, conf, unit in (("download", down, "Mbit/s"), ("upload", up, "Mbit/s"), ("ping", rtt, "ms")):
    print(f"{k:<10}{conf:>9.1f} {unit[:2]}{med[k]:>9.2f} {unit[:2]}{med[k] / conf:>8.2f}")
print(f"{'jitter':<10}{'':>12}{med['jitter']:>9.2f} ms")
PY
