"""Diagnostics endpoints against fake tools first on PATH.

The fakes record the argument vector they were given and print canned output, so
these tests pin what the service runs and how it reads it. The Linux program's
fakes are scripts (fakes/tools/); the Windows program's are small Windows programs
of ours (fakes/windows/) under the Windows tools' names, given the text English
Windows prints.
"""
import json
import os
import socket
import time
from pathlib import Path

import pytest

from conftest import (WIN_FAKES, WIN_SYSTEM_DIR, WIN_SYSTEM_TOOLS, WINE, linux_only, locale_env, process_alive,
                      service_path, tool_dirs_env)

FAKES = WIN_FAKES if WINE else Path(__file__).resolve().parent / "fakes" / "tools"

if WINE:
    TRACEROUTE = "tracert"
    STDIN = "NUL"

    def ping_argv(count, host):
        return ["-n", str(count), "-w", "1000", host]

    def trace_argv(hops, host):
        return ["-h", str(hops), "-w", "2000", host]

    PING_OK = (
        "\r\nPinging 127.0.0.1 with 32 bytes of data:\r\n"
        "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n"
        "Reply from 127.0.0.1: bytes=32 time=2ms TTL=128\r\n"
        "Request timed out.\r\n"
        "Request timed out.\r\n"
        "\r\nPing statistics for 127.0.0.1:\r\n"
        "    Packets: Sent = 4, Received = 2, Lost = 2 (50% loss),\r\n"
        "Approximate round trip times in milli-seconds:\r\n"
        "    Minimum = 0ms, Maximum = 2ms, Average = 1ms\r\n"
    )
    PING_OK_RECORD = {"packets_received": 2, "packet_loss_percent": 50.0, "min_ms": 0.0, "avg_ms": 1.0, "max_ms": 2.0}
    PING_ALL_LOST = "\r\nPing statistics for 10.0.0.9:\r\n    Packets: Sent = 2, Received = 0, Lost = 2 (100% loss),\r\n"
    TRACE_OK = (
        "\r\nTracing route to localhost [127.0.0.1]\r\nover a maximum of 30 hops:\r\n\r\n"
        "  1    <1 ms    <1 ms    <1 ms  localhost [127.0.0.1]\r\n\r\nTrace complete.\r\n"
    )
    TRACE_HOP = {"hop_number": 1, "ip": "127.0.0.1", "hostname": "localhost", "rtt_ms": 1.0, "status": "ok"}
    NS_SERVER = "Server:  UnKnown\r\nAddress:  127.0.0.1\r\n\r\n"
    NS_A = NS_SERVER + "Name:    www.lab.test\r\nAddress:  127.0.0.10\r\n\r\n"
    NS_NX = NS_SERVER
    NS_NX_ERR = "*** UnKnown can't find nosuch.lab.test: Non-existent domain\r\n"
    NS_MX = NS_SERVER + "lab.test\tMX preference = 10, mail exchanger = mail.lab.test\r\n\r\n"
    NS_MX_LINES = ["Server:  UnKnown", "Address:  127.0.0.1", "lab.test\tMX preference = 10, mail exchanger = mail.lab.test"]
    # Wine's message text for ERROR_FILE_NOT_FOUND (Windows says "The system cannot
    # find the file specified").
    NOT_FOUND = "File not found"
else:
    TRACEROUTE = "traceroute"
    STDIN = "/dev/null"

    def ping_argv(count, host):
        return ["-c", str(count), "-W", "1", host]

    def trace_argv(hops, host):
        return ["-m", str(hops), "-w", "2", host]

    PING_OK = (
        "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
        "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.077 ms\n"
        "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.060 ms\n"
        "\n--- 127.0.0.1 ping statistics ---\n"
        "2 packets transmitted, 2 received, 0% packet loss, time 1017ms\n"
        "rtt min/avg/max/mdev = 0.046/0.047/0.049/0.001 ms\n"
    )
    PING_OK_RECORD = {"packets_received": 2, "packet_loss_percent": 0.0, "min_ms": 0.046, "avg_ms": 0.047,
                      "max_ms": 0.049}
    PING_ALL_LOST = "2 packets transmitted, 0 received, 100% packet loss\n"
    TRACE_OK = (
        "traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets\n"
        " 1  localhost (127.0.0.1)  0.056 ms  0.004 ms  0.003 ms\n"
    )
    TRACE_HOP = {"hop_number": 1, "ip": "127.0.0.1", "hostname": "localhost", "rtt_ms": 0.003, "status": "ok"}
    NS_A = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nName:\twww.lab.test\nAddress: 127.0.0.10\n\n"
    NS_NX = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n** server can't find nosuch.lab.test: NXDOMAIN\n\n"
    NS_NX_ERR = None
    NS_MX = ("Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n"
             "lab.test\tmail exchanger = 10 mail.lab.test.\n\n")
    NS_MX_LINES = ["Server:\t\t127.0.0.1", "Address:\t127.0.0.1#53", "lab.test\tmail exchanger = 10 mail.lab.test."]
    NOT_FOUND = "No such file or directory"


class Tools:
    """The fakes' control directory: canned output in, recorded calls out."""

    def __init__(self, root):
        self.dir = Path(root)
        self.dir.mkdir(parents=True, exist_ok=True)

    def set(self, tool, out=None, err=None, rc=None, sleep=None):
        for suffix, value in (("out", out), ("err", err), ("rc", rc), ("sleep", sleep)):
            p = self.dir / f"{tool}.{suffix}"
            if value is None:
                p.unlink(missing_ok=True)
            else:
                p.write_bytes(value if isinstance(value, bytes) else str(value).encode())

    def calls(self):
        p = self.dir / "calls.jsonl"
        if not p.exists():
            return []
        return [json.loads(line) for line in p.read_text().splitlines()]


@pytest.fixture
def tools(workdir):
    return Tools(workdir / "tools")


@pytest.fixture
def svc(start_service, tools):
    return start_service(env={**tool_dirs_env(FAKES), "FAKE_TOOLS_DIR": service_path(tools.dir)})


def test_ping_vectors_and_parsed_result(svc, tools):
    tools.set("ping", out=PING_OK)
    r = svc.post("/api/diagnostics/ping", json={"host": "127.0.0.1"})
    assert r.status_code == 200
    assert r.json() == {"host": "127.0.0.1", "resolved_ip": "127.0.0.1", "packets_sent": 4, **PING_OK_RECORD,
                        "success": True, "error": None}
    # Member order is the record's own.
    assert list(json.loads(r.text)) == ["host", "resolved_ip", "packets_sent", "packets_received",
                                        "packet_loss_percent", "min_ms", "avg_ms", "max_ms", "success", "error"]
    svc.post("/api/diagnostics/ping", json={"host": "my host; ls", "count": 2})
    calls = tools.calls()
    assert [c["argv"] for c in calls] == [ping_argv(4, "127.0.0.1"), ping_argv(2, "my host; ls")]
    assert all(c["tool"] == "ping" and c["stdin"] == STDIN for c in calls)


def test_ping_failures_are_reported_in_the_record(svc, tools):
    # Non-zero exit without output: the error is the tool's standard error.
    tools.set("ping", err="ping: invalid argument: '0'\n", rc=1)
    r = svc.post("/api/diagnostics/ping", json={"host": "h", "count": 0}).json()
    assert r == {"host": "h", "resolved_ip": None, "packets_sent": 0, "packets_received": 0,
                 "packet_loss_percent": 100.0, "min_ms": None, "avg_ms": None, "max_ms": None,
                 "success": False, "error": "ping: invalid argument: '0'\n"}
    assert tools.calls()[-1]["argv"] == ping_argv(0, "h")
    # Non-zero exit with output: parsed, not an error.
    tools.set("ping", out=PING_ALL_LOST, err="x", rc=1)
    r = svc.post("/api/diagnostics/ping", json={"host": "h", "count": 2}).json()
    assert (r["packets_sent"], r["packets_received"], r["success"], r["error"]) == (2, 0, False, None)


@pytest.mark.parametrize("host", ["-x", "/x", "--help"])
def test_option_like_values_start_nothing(svc, tools, host):
    for tool in ("ping", TRACEROUTE, "nslookup"):
        tools.set(tool, out="should not run\n")
    p = svc.post("/api/diagnostics/ping", json={"host": host}).json()
    assert p["host"] == host and p["packets_sent"] == 4 and p["success"] is False and p["error"]
    t = svc.post("/api/diagnostics/traceroute", json={"host": host}).json()
    assert t == {"destination": host, "hops": [], "reached_destination": False, "total_hops": 0, "error": t["error"]}
    assert t["error"]
    for body in ({"hostname": host}, {"hostname": "ok.test", "record_type": host}):
        d = svc.post("/api/diagnostics/dns", json=body).json()
        assert d["resolved_ips"] == [] and d["success"] is False and d["error"] and d["dns_server"] is None
        assert d["record_type"] == body.get("record_type", "A")
    assert tools.calls() == []


def test_traceroute_vectors_and_hops(svc, tools):
    tools.set(TRACEROUTE, out=TRACE_OK, err="ignored", rc=1)
    r = svc.post("/api/diagnostics/traceroute", json={"host": "127.0.0.1"})
    assert r.status_code == 200
    assert r.json() == {"destination": "127.0.0.1", "hops": [TRACE_HOP], "reached_destination": True, "total_hops": 1,
                        "error": None}
    svc.post("/api/diagnostics/traceroute", json={"host": "lab.test", "max_hops": 5})
    assert [c["argv"] for c in tools.calls()] == [trace_argv(30, "127.0.0.1"), trace_argv(5, "lab.test")]


def test_dns_vectors_records_and_no_records(svc, tools):
    tools.set("nslookup", out=NS_A)
    r = svc.post("/api/diagnostics/dns", json={"hostname": "www.lab.test"}).json()
    assert isinstance(r["query_time_ms"], int) and r["query_time_ms"] >= 0
    del r["query_time_ms"]
    assert r == {"hostname": "www.lab.test", "resolved_ips": ["127.0.0.10"], "dns_server": None,
                 "record_type": "A", "success": True, "error": None}
    tools.set("nslookup", out=NS_MX)
    r = svc.post("/api/diagnostics/dns", json={"hostname": "lab.test", "record_type": "MX"}).json()
    assert r["resolved_ips"] == NS_MX_LINES
    assert r["record_type"] == "MX" and r["success"] is True
    tools.set("nslookup", out=NS_NX, err=NS_NX_ERR, rc=1)
    r = svc.post("/api/diagnostics/dns", json={"hostname": "nosuch.lab.test", "record_type": "AAAA"}).json()
    assert (r["resolved_ips"], r["success"], r["error"]) == ([], False, "No records found")
    assert [c["argv"] for c in tools.calls()] == [["-type=A", "www.lab.test"], ["-type=MX", "lab.test"],
                                                  ["-type=AAAA", "nosuch.lab.test"]]


def test_tool_that_cannot_start(start_service, workdir, no_system_tools):
    empty = workdir / "empty-bin"
    empty.mkdir()
    svc = start_service(env=tool_dirs_env(empty, keep_system=False))
    p = svc.post("/api/diagnostics/ping", json={"host": "127.0.0.1", "count": 3}).json()
    assert p == {"host": "127.0.0.1", "resolved_ip": None, "packets_sent": 3, "packets_received": 0,
                 "packet_loss_percent": 100.0, "min_ms": None, "avg_ms": None, "max_ms": None, "success": False,
                 "error": NOT_FOUND}
    t = svc.post("/api/diagnostics/traceroute", json={"host": "127.0.0.1"}).json()
    assert (t["hops"], t["total_hops"], t["error"]) == ([], 0, NOT_FOUND)
    d = svc.post("/api/diagnostics/dns", json={"hostname": "x"}).json()
    assert (d["resolved_ips"], d["success"], d["error"]) == ([], False, NOT_FOUND)
    w = svc.get("/api/diagnostics/wifi")
    assert (w.status_code, w.content) == (404, b"")


NMCLI = (" :Neighbour:AA\\:BB\\:CC\\:DD\\:EE\\:01:1:40\n"
         "*:Home-5G:12\\:34\\:56\\:78\\:9A\\:BC:36:85\n")
IW_DEV = "phy#0\n\tInterface wlan0\n\t\ttype managed\n"
IW_LINK = ("Connected to 12:34:56:78:9a:bc (on wlan0)\n\tSSID: Cafe\n\tfreq: 2437\n"
           "\tsignal: -52 dBm\n\ttx bitrate: 72.2 MBit/s\n")


@linux_only("nmcli and iw are the Linux program's Wi-Fi sources")
def test_wifi_from_nmcli_then_iw_then_404(svc, tools):
    tools.set("nmcli", out=NMCLI)
    r = svc.get("/api/diagnostics/wifi")
    assert r.status_code == 200
    assert r.json() == {"ssid": "Home-5G", "bssid": "12:34:56:78:9A:BC", "channel": 36, "frequency_mhz": 5180,
                        "signal_strength_dbm": -49, "signal_quality_percent": 85, "noise_dbm": None,
                        "security": "Unknown", "tx_rate_mbps": None, "nearby_networks": []}
    assert tools.calls()[0]["argv"] == ["-t", "-f", "IN-USE,SSID,BSSID,CHAN,SIGNAL", "device", "wifi", "list",
                                        "--rescan", "no"]
    # NetworkManager shows nothing in use: iw's link of each interface.
    tools.set("nmcli", out=" :Neighbour:AA\\:BB:1:40\n")
    (tools.dir / "iw.by-args.json").write_text(json.dumps({"dev": IW_DEV, "dev wlan0 link": IW_LINK}))
    (tools.dir / "calls.jsonl").unlink()
    r = svc.get("/api/diagnostics/wifi").json()
    assert (r["ssid"], r["bssid"], r["channel"], r["frequency_mhz"]) == ("Cafe", "12:34:56:78:9a:bc", 6, 2437)
    assert (r["signal_quality_percent"], r["signal_strength_dbm"]) == (80, -52)
    assert [(c["tool"], c["argv"]) for c in tools.calls()] == [
        ("nmcli", ["-t", "-f", "IN-USE,SSID,BSSID,CHAN,SIGNAL", "device", "wifi", "list", "--rescan", "no"]),
        ("iw", ["dev"]), ("iw", ["dev", "wlan0", "link"])]
    (tools.dir / "iw.by-args.json").write_text(json.dumps({"dev": IW_DEV, "dev wlan0 link": "Not connected.\n"}))
    assert svc.get("/api/diagnostics/wifi").status_code == 404


NETSH_CONNECTED = (
    "\r\nThere is 1 interface on the system:\r\n\r\n"
    "    Name                   : Wi-Fi\r\n"
    "    Description            : Wireless Network Adapter\r\n"
    "    GUID                   : 0b0c36f4-5d2e-4c3a-9f1e-2a7b8c9d0e1f\r\n"
    "    Physical address       : 02:00:00:00:00:01\r\n"
    "    State                  : connected\r\n"
    "    SSID                   : Home-5G\r\n"
    "    BSSID                  : 12:34:56:78:9a:bc\r\n"
    "    Network type           : Infrastructure\r\n"
    "    Radio type             : 802.11ac\r\n"
    "    Authentication         : WPA2-Personal\r\n"
    "    Cipher                 : CCMP\r\n"
    "    Connection mode        : Auto Connect\r\n"
    "    Channel                : 36\r\n"
    "    Receive rate (Mbps)    : 866.7\r\n"
    "    Transmit rate (Mbps)   : 866.7\r\n"
    "    Signal                 : 85%\r\n"
    "    Profile                : Home-5G\r\n"
    "\r\n    Hosted network status  : Not available\r\n")
NETSH_DISCONNECTED = (
    "\r\nThere is 1 interface on the system:\r\n\r\n"
    "    Name                   : Wi-Fi\r\n"
    "    Physical address       : 02:00:00:00:00:01\r\n"
    "    State                  : disconnected\r\n"
    "    Radio status           : Hardware On\r\n"
    "                             Software On\r\n"
    "\r\n    Hosted network status  : Not available\r\n")


@pytest.mark.skipif(not WINE, reason="netsh is the Windows program's Wi-Fi report")
def test_wifi_from_netsh_then_404(svc, tools):
    tools.set("netsh", out=NETSH_CONNECTED)
    r = svc.get("/api/diagnostics/wifi")
    assert r.status_code == 200
    assert r.json() == {"ssid": "Home-5G", "bssid": "12:34:56:78:9a:bc", "channel": 36, "frequency_mhz": 5180,
                        "signal_strength_dbm": -49, "signal_quality_percent": 85, "noise_dbm": None,
                        "security": "Unknown", "tx_rate_mbps": None, "nearby_networks": []}
    assert [(c["tool"], c["argv"]) for c in tools.calls()] == [("netsh", ["wlan", "show", "interfaces"])]
    # Not connected, or no wireless service at all (netsh fails with nothing on standard output).
    tools.set("netsh", out=NETSH_DISCONNECTED)
    assert svc.get("/api/diagnostics/wifi").status_code == 404
    tools.set("netsh", err="The Wireless AutoConfig Service (wlansvc) is not running.\r\n", rc=1)
    assert svc.get("/api/diagnostics/wifi").status_code == 404


@pytest.mark.skipif(not WINE, reason="the Windows program takes its tools from the system directory")
def test_tools_come_from_the_system_directory_not_path(svc, tools):
    # The service's PATH has the fakes' build folder first, with a program of each
    # tool's name: none of those may run.
    tools.set("ping", out=PING_OK)
    tools.set("tracert", out=TRACE_OK)
    tools.set("nslookup", out=NS_A)
    tools.set("netsh", out=NETSH_CONNECTED)
    assert svc.post("/api/diagnostics/ping", json={"host": "127.0.0.1"}).json()["success"] is True
    assert svc.post("/api/diagnostics/traceroute", json={"host": "127.0.0.1"}).json()["hops"] == [TRACE_HOP]
    assert svc.post("/api/diagnostics/dns", json={"hostname": "www.lab.test"}).json()["success"] is True
    assert svc.get("/api/diagnostics/wifi").status_code == 200
    assert [(c["tool"], c["exe"].lower()) for c in tools.calls()] == [
        (t, f"{WIN_SYSTEM_DIR}\\{t}.exe".lower()) for t in WIN_SYSTEM_TOOLS]


# netsh writes in the OEM code page, which Wine takes from the locale's language
# (English 437, French 850, Russian 866).
@pytest.mark.skipif(not WINE, reason="netsh is the Windows program's Wi-Fi report")
@pytest.mark.parametrize("locale,code_page,ssid", [
    ("en_US.UTF-8", "cp437", "Straße"),
    ("fr_FR.UTF-8", "cp850", "Café Émile"),
    ("ru_RU.UTF-8", "cp866", "Дом-5G"),
])
def test_netsh_report_is_read_in_the_oem_code_page(start_service, tools, locale, code_page, ssid):
    svc = start_service(env={**locale_env(locale), "FAKE_TOOLS_DIR": service_path(tools.dir)})
    tools.set("netsh", out=NETSH_CONNECTED.replace("Home-5G", ssid).encode(code_page))
    r = svc.get("/api/diagnostics/wifi")
    assert r.status_code == 200
    assert (r.json()["ssid"], r.json()["bssid"]) == (ssid, "12:34:56:78:9a:bc")


# Windows' tools print in the display language and in the console's OEM code
# page. Shortened real outputs of French (850), Russian (866) and Japanese (932)
# Windows, as those bytes: the answers carry their numbers, and the text that
# reaches an answer (a hop's name, nslookup's lines for other record types, a
# failed ping's message) is the text as the tool meant it.
LOCALIZED = {
    "fr_FR.UTF-8": {
        "code_page": "cp850",
        "ping": ("\r\nEnvoi d'une requête 'Ping'  127.0.0.1 avec 32 octets de données :\r\n"
                 "Réponse de 127.0.0.1 : octets=32 temps=17 ms TTL=115\r\n"
                 "Réponse de 127.0.0.1 : octets=32 temps=18 ms TTL=115\r\n"
                 "Réponse de 127.0.0.1 : octets=32 temps=17 ms TTL=115\r\n"
                 "Délai d'attente de la demande dépassé.\r\n"
                 "\r\nStatistiques Ping pour 127.0.0.1:\r\n"
                 "    Paquets : envoyés = 4, reçus = 3, perdus = 1 (perte 25%),\r\n"
                 "Durée approximative des boucles en millisecondes :\r\n"
                 "    Minimum = 17ms, Maximum = 18ms, Moyenne = 17ms\r\n"),
        "ping_record": {"resolved_ip": "127.0.0.1", "packets_sent": 4, "packets_received": 3,
                        "packet_loss_percent": 25.0, "min_ms": 17.0, "avg_ms": 17.0, "max_ms": 18.0, "success": True},
        "ping_not_found": "La requête Ping n'a pas pu trouver l'hôte nulle-part.lab. Vérifiez le nom et essayez à nouveau.",
        "tracert": ("\r\nDétermination de l'itinéraire vers www.lab.test [127.0.0.1]\r\n"
                    "avec un maximum de 30 sauts :\r\n\r\n"
                    "  1    <1 ms     8 ms    <1 ms  box-élodie [10.0.0.1]\r\n"
                    "  2     *        *        *     Délai d'attente de la demande dépassé.\r\n"
                    "  3    14 ms    13 ms    14 ms  127.0.0.1\r\n\r\nItinéraire déterminé.\r\n"),
        "hops": [{"hop_number": 1, "ip": "10.0.0.1", "hostname": "box-élodie", "rtt_ms": 1.0, "status": "ok"},
                 {"hop_number": 2, "ip": None, "hostname": None, "rtt_ms": None, "status": "timeout"},
                 {"hop_number": 3, "ip": "127.0.0.1", "hostname": None, "rtt_ms": 14.0, "status": "ok"}],
        "nslookup": ("Serveur :   UnKnown\r\nAddress:  127.0.0.1\r\n\r\n"
                     "Réponse ne faisant pas autorité :\r\nNom :    www.lab.test\r\n"
                     "Addresses:  2001:db8::7\r\n          127.0.0.10\r\n\r\n"),
        "answers": ["2001:db8::7", "127.0.0.10"],
        "first_line": "Serveur :   UnKnown",
    },
    "ru_RU.UTF-8": {
        "code_page": "cp866",
        "ping": ("\r\nОбмен пакетами с www.lab.test [127.0.0.1] с 32 байтами данных:\r\n"
                 "Ответ от 127.0.0.1: число байт=32 время=7мс TTL=54\r\n"
                 "Ответ от 127.0.0.1: число байт=32 время=12мс TTL=54\r\n"
                 "\r\nСтатистика Ping для 127.0.0.1:\r\n"
                 "    Пакетов: отправлено = 2, получено = 2, потеряно = 0\r\n"
                 "    (0% потерь)\r\n"
                 "Приблизительное время приема-передачи в мс:\r\n"
                 "    Минимальное = 7мсек, Максимальное = 12 мсек, Среднее = 9 мсек\r\n"),
        "ping_record": {"resolved_ip": "127.0.0.1", "packets_sent": 2, "packets_received": 2,
                        "packet_loss_percent": 0.0, "min_ms": 7.0, "avg_ms": 9.0, "max_ms": 12.0, "success": True},
        "ping_not_found": "При проверке связи не удалось обнаружить узел nowhere.lab.",
        "tracert": ("\r\nТрассировка маршрута к www.lab.test [127.0.0.1]\r\n"
                    "с максимальным числом прыжков 30:\r\n\r\n"
                    "  1     1 ms    <1 мс    <1 мс  шлюз [10.0.0.1] \r\n"
                    "  2     *        *        *     Превышен интервал ожидания для запроса.\r\n"
                    "  3    <1 мс    <1 мс    <1 мс  127.0.0.1 \r\n\r\nТрассировка завершена.\r\n"),
        "hops": [{"hop_number": 1, "ip": "10.0.0.1", "hostname": "шлюз", "rtt_ms": 1.0, "status": "ok"},
                 {"hop_number": 2, "ip": None, "hostname": None, "rtt_ms": None, "status": "timeout"},
                 {"hop_number": 3, "ip": "127.0.0.1", "hostname": None, "rtt_ms": 1.0, "status": "ok"}],
        # Russian nslookup writes "Сервер:" and "Имя:" in the ANSI code page (1251)
        # inside its OEM (866) output, as real Russian Windows does.
        "nslookup": "Сервер:".encode("cp1251") + ("  UnKnown\r\nAddress:  127.0.0.1\r\n\r\n"
                                                  "Не заслуживающий доверия ответ:\r\n").encode("cp866")
                    + "Имя:".encode("cp1251") + "     www.lab.test\r\nAddress:  127.0.0.10\r\n\r\n".encode("cp866"),
        "answers": ["127.0.0.10"],
        "first_line": "╤хЁтхЁ:  UnKnown",
    },
    "ja_JP.UTF-8": {
        "code_page": "cp932",
        "ping": ("\r\n127.0.0.1 に ping を送信しています 32 バイトのデータ:\r\n"
                 "127.0.0.1 からの応答: バイト数 =32 時間 =1ms TTL=64\r\n"
                 "127.0.0.1 からの応答: バイト数 =32 時間 <1ms TTL=64\r\n"
                 "要求がタイムアウトしました。\r\n"
                 "127.0.0.1 からの応答: バイト数 =32 時間 =1ms TTL=64\r\n"
                 "\r\n127.0.0.1 の ping 統計:\r\n"
                 "    パケット数: 送信 = 4、受信 = 3、損失 = 1 (25% の損失)、\r\n"
                 "ラウンド トリップの概算時間 (ミリ秒):\r\n"
                 "    最小 = 0ms、最大 = 1ms、平均 = 0ms\r\n"),
        "ping_record": {"resolved_ip": "127.0.0.1", "packets_sent": 4, "packets_received": 3,
                        "packet_loss_percent": 25.0, "min_ms": 0.0, "avg_ms": 0.0, "max_ms": 1.0, "success": True},
        "ping_not_found": "ping 要求ではホスト nowhere.lab が見つかりませんでした。ホスト名を確認してもう一度実行してください。",
        "tracert": ("\r\nwww.lab.test [127.0.0.1] へのルートをトレースしています\r\n"
                    "経由するホップ数は最大 30 です:\r\n\r\n"
                    "  1    <1 ms    <1 ms    <1 ms  ルーター [10.0.0.1]\r\n"
                    "  2     *        *        *     要求がタイムアウトしました。\r\n"
                    "  3     2 ms     4 ms     6 ms  127.0.0.1\r\n\r\nトレースを完了しました。\r\n"),
        "hops": [{"hop_number": 1, "ip": "10.0.0.1", "hostname": "ルーター", "rtt_ms": 1.0, "status": "ok"},
                 {"hop_number": 2, "ip": None, "hostname": None, "rtt_ms": None, "status": "timeout"},
                 {"hop_number": 3, "ip": "127.0.0.1", "hostname": None, "rtt_ms": 6.0, "status": "ok"}],
        "nslookup": ("サーバー:  UnKnown\r\nAddress:  127.0.0.1\r\n\r\n権限のない回答:\r\n"
                     "名前:    www.lab.test\r\nAddresses:  127.0.0.10\r\n          127.0.0.11\r\n"
                     "Aliases:  lab.test\r\n\r\n"),
        "answers": ["127.0.0.10", "127.0.0.11"],
        "first_line": "サーバー:  UnKnown",
    },
}


def oem(text, code_page):
    return text if isinstance(text, bytes) else text.encode(code_page)


@pytest.mark.skipif(not WINE, reason="the Windows tools' display languages and code pages")
@pytest.mark.parametrize("locale", list(LOCALIZED))
def test_localized_tools_are_read_in_the_oem_code_page(start_service, tools, locale):
    lang = LOCALIZED[locale]
    cp = lang["code_page"]
    svc = start_service(env={**locale_env(locale), "FAKE_TOOLS_DIR": service_path(tools.dir)})
    tools.set("ping", out=oem(lang["ping"], cp))
    p = svc.post("/api/diagnostics/ping", json={"host": "www.lab.test"}).json()
    assert {k: p[k] for k in lang["ping_record"]} == lang["ping_record"]
    assert p["error"] is None
    # A ping that fails with nothing on standard output answers with its message.
    tools.set("ping", out=None, err=oem(lang["ping_not_found"] + "\r\n", cp), rc=1)
    p = svc.post("/api/diagnostics/ping", json={"host": "nowhere.lab"}).json()
    assert (p["success"], p["error"]) == (False, lang["ping_not_found"] + "\r\n")
    tools.set("tracert", out=oem(lang["tracert"], cp))
    t = svc.post("/api/diagnostics/traceroute", json={"host": "www.lab.test"}).json()
    assert (t["hops"], t["reached_destination"], t["total_hops"]) == (lang["hops"], True, 3)
    tools.set("nslookup", out=oem(lang["nslookup"], cp))
    d = svc.post("/api/diagnostics/dns", json={"hostname": "www.lab.test"}).json()
    assert (d["resolved_ips"], d["success"], d["error"]) == (lang["answers"], True, None)
    d = svc.post("/api/diagnostics/dns", json={"hostname": "www.lab.test", "record_type": "TXT"}).json()
    assert d["resolved_ips"][0] == lang["first_line"]


# netsh's keys in the display language: a French Windows 11 report in 850 (its
# typographic apostrophe printed as "'", the code page has none).
@pytest.mark.skipif(not WINE, reason="netsh is the Windows program's Wi-Fi report")
def test_localized_netsh_report(start_service, tools):
    svc = start_service(env={**locale_env("fr_FR.UTF-8"), "FAKE_TOOLS_DIR": service_path(tools.dir)})
    report = ("\r\nIl existe 1 interface sur le système :\r\n\r\n"
              "    Nom                   : Wi-Fi\r\n"
              "    État                  : connecté\r\n"
              "    SSID                  : Café Émile\r\n"
              "       Point d'accès d'identificateur SSID (Service Set Identifier)                 : 12:34:56:78:90:ab\r\n"
              "    Bande                   : 5 GHz\r\n"
              "    Canal                : 144\r\n"
              "    Authentification         : WPA2 - Personnel\r\n"
              "    Réception (Mbits/s)    : 310\r\n"
              "    Signal                 : 65%\r\n"
              "    Profil                : Café Émile\r\n")
    tools.set("netsh", out=report.encode("cp850"))
    r = svc.get("/api/diagnostics/wifi")
    assert r.status_code == 200
    assert {k: r.json()[k] for k in ("ssid", "bssid", "channel", "frequency_mhz", "signal_quality_percent")} == {
        "ssid": "Café Émile", "bssid": "12:34:56:78:90:ab", "channel": 144, "frequency_mhz": 5720,
        "signal_quality_percent": 65}


# The system's own message texts reach the answer as UTF-8 in any language: the
# ANSI code pages of these locales (1252, 1251) cannot hold all of their letters
# as UTF-8. The texts are Wine's translations of WSAECONNREFUSED.
@pytest.mark.skipif(not WINE, reason="the Windows program's system texts follow the language of Windows")
@pytest.mark.parametrize("locale,text", [
    ("en_US.UTF-8", "Connection refused"),
    ("fr_FR.UTF-8", "Connexion refusée"),
    ("de_DE.UTF-8", "Verbindung abgelehnt"),
    ("ru_RU.UTF-8", "Соединение отвергнуто"),
])
def test_system_text_in_an_answer_is_utf8(start_service, locale, text):
    svc = start_service(env=locale_env(locale))
    r = svc.post("/api/diagnostics/port", json={"host": "127.0.0.1", "port": 9})
    assert r.status_code == 200
    assert (r.json()["is_open"], r.json()["error"]) == (False, text)


def _raw_request(port, path, body):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    data = json.dumps(body).encode()
    s.sendall(f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
              f"Content-Length: {len(data)}\r\n\r\n".encode() + data)
    return s


def _wine_runs(tool):
    """Linux ids of the processes that run the fake Windows `tool` (the ids the fakes
    record are Windows ones; Wine shows each program's Windows command line)."""
    found = []
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            first = (d / "cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
            if first.replace("\\", "/").rsplit("/", 1)[-1].lower() == f"{tool}.exe" and process_alive(int(d.name)):
                found.append(int(d.name))
        except OSError:
            continue
    return found


def _running(tool, pids):
    """How many of the tool's recorded runs are still alive."""
    if WINE:
        return len(_wine_runs(tool))
    return sum(1 for p in pids if process_alive(p))


PIPELINED = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


@pytest.mark.parametrize("path,body,tool,after", [
    ("/api/diagnostics/ping", {"host": "127.0.0.1"}, "ping", b""),
    ("/api/diagnostics/traceroute", {"host": "127.0.0.1"}, TRACEROUTE, b""),
    ("/api/diagnostics/dns", {"hostname": "www.lab.test"}, "nslookup", b""),
    # Bytes after the request (a next request, or anything) do not hide the hang-up
    # that follows them, whether they fit the connection's buffer or not.
    pytest.param("/api/diagnostics/ping", {"host": "127.0.0.1", "count": 600}, "ping", PIPELINED, id="ping-pipelined"),
    pytest.param("/api/diagnostics/ping", {"host": "127.0.0.1", "count": 600}, "ping", b"x" * 3, id="ping-bytes"),
    pytest.param("/api/diagnostics/ping", {"host": "127.0.0.1", "count": 600}, "ping", b"x" * 200_000,
                 id="ping-many-bytes"),
])
def test_client_that_hangs_up_ends_the_child(svc, tools, path, body, tool, after):
    tools.set(tool, out="late\n", sleep=60)
    s = _raw_request(svc.port, path, body)
    pidfile = tools.dir / f"{tool}.pid"
    deadline = time.time() + 10
    # The fake creates the file before it writes its id into it.
    while not (pidfile.exists() and pidfile.read_text().strip()) and time.time() < deadline:
        time.sleep(0.02)
    pid = int(pidfile.read_text())
    assert _running(tool, [pid]) == 1
    if after:
        s.sendall(after)
    s.close()
    deadline = time.time() + 10
    while _running(tool, [pid]) and time.time() < deadline:
        time.sleep(0.05)
    assert _running(tool, [pid]) == 0
    # The service goes on serving.
    tools.set(tool, out="")
    assert svc.post(path, json=body).status_code == 200


def test_diagnostics_run_side_by_side(svc, tools):
    # Two slow pings at once finish together rather than one after the other.
    tools.set("ping", out=PING_OK, sleep=1.5)
    a = _raw_request(svc.port, "/api/diagnostics/ping", {"host": "a"})
    b = _raw_request(svc.port, "/api/diagnostics/ping", {"host": "b"})
    deadline = time.time() + 10
    while len(tools.calls()) < 2 and time.time() < deadline:
        time.sleep(0.02)
    pids = [c["pid"] for c in tools.calls()]
    assert len(pids) == 2 and _running("ping", pids) == 2
    for s in (a, b):
        assert s.recv(12).startswith(b"HTTP/1.1 200")
        s.close()


@pytest.mark.parametrize("path,body", [
    ("/api/diagnostics/ping", {}),
    ("/api/diagnostics/ping", {"host": "h", "count": -1}),
    ("/api/diagnostics/ping", {"host": 5}),
    ("/api/diagnostics/traceroute", {"host": "h", "max_hops": 1.5}),
    ("/api/diagnostics/dns", {"record_type": "A"}),
    ("/api/diagnostics/port", {"host": "h", "port": 65536}),
    ("/api/diagnostics/port", {"host": "h"}),
])
def test_bodies_of_the_wrong_shape_are_refused(svc, tools, path, body):
    r = svc.post(path, json=body)
    assert r.status_code == 422
    assert tools.calls() == []
