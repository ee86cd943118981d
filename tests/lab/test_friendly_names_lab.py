"""--friendly-names in the lab: devices named by what their owners called them,
with their models, after one scan.

A Chromecast-like host (avahi: a serial-like _googlecast instance, TXT fn= and
md=), a speaker (avahi: the _airplay instance is its name, TXT model=), minidlna
with a friendly_name and a model_name, and four UPnP devices of our own whose
descriptions redirect, trickle, are 10 MB or hold an entity expansion."""
import time

import pytest

from discovery_daemons import avahi, minidlna, upnp_device, upnp_requests
from lab import Lab

CAST_MAC = "02:5a:11:10:00:15"
SPEAKER_MAC = "02:5a:11:10:00:16"
MEDIA_MAC = "02:5a:11:10:00:17"
HOSTILE = {"redirect": 31, "slow": 32, "huge": 33, "laughs": 34}


def mac_id(mac):
    return mac.replace(":", "").lower()


@pytest.fixture(scope="module")
def names_lab():
    with Lab(subnet="10.213.61") as lab:
        lab.add_gateway()
        cast = lab.add_host("cast", 15, CAST_MAC)
        avahi(cast, "Chromecast-Ultra-7f3a", [("_googlecast._tcp", 8009)],
              instance="Chromecast-Ultra-7f3a19c2d4e5b6a7", txt=["id=7f3a19c2", "md=Chromecast Ultra",
                                                                 "fn=Living Room TV"])
        speaker = lab.add_host("speaker", 16, SPEAKER_MAC)
        avahi(speaker, "kitchen-speaker", [("_airplay._tcp", 7000)], instance="Kitchen",
              txt=["model=AudioAccessory5,1"])
        media = lab.add_host("media", 17, MEDIA_MAC)
        minidlna(media, friendly_name="Family Films", model_name="LabDLNA 2")
        hosts = {"cast": cast, "speaker": speaker, "media": media}
        for mode, octet in HOSTILE.items():
            h = lab.add_host(mode, octet, f"02:5a:11:10:00:{octet:02x}")
            upnp_device(h, mode, friendly_name=f"Named by {mode}")
            hosts[mode] = h
        lab.add_service_host()
        lab.start_dns()
        yield lab, hosts


def scan(lab, workdir, args):
    workdir.mkdir(exist_ok=True)
    s = lab.start_service(workdir, args=args)
    try:
        start = time.monotonic()
        r = s.post("/api/scan", timeout=120)
        took = time.monotonic() - start
        assert r.status_code == 200, r.text
        stored = {d["ip"]: d for d in s.get("/api/devices").json()["devices"]}
        return {d["ip"]: d for d in r.json()["devices"]}, stored, took, s.log()
    finally:
        s.stop()


FAST = ["--scan-concurrency", "32"]


def clear_requests(hosts):
    for mode in HOSTILE:
        (hosts[mode].dir("upnp") / "requests.log").unlink(missing_ok=True)


def test_devices_are_named_and_modelled_after_one_scan(names_lab, workdir):
    lab, hosts = names_lab
    # Without the option: the Part's names, no model, no description asked for.
    clear_requests(hosts)
    plain, _, plain_took, _ = scan(lab, workdir / "plain", FAST)
    cast, speaker = plain[hosts["cast"].ip], plain[hosts["speaker"].ip]
    assert (cast["name"], cast["model"]) == ("Chromecast-Ultra-7f3a", None), cast
    assert (speaker["name"], speaker["model"]) == ("kitchen-speaker", None), speaker
    for mode in HOSTILE:
        assert upnp_requests(hosts[mode]) == [], mode

    clear_requests(hosts)
    found, stored, took, log = scan(lab, workdir / "friendly", FAST + ["--friendly-names"])
    assert "Friendly names: on" in log
    cast, speaker, media = (found[hosts[n].ip] for n in ("cast", "speaker", "media"))
    assert (cast["name"], cast["hostname"], cast["model"], cast["deviceType"]) == \
        ("Living Room TV", "Chromecast-Ultra-7f3a", "Chromecast Ultra", "tv"), cast
    assert (speaker["name"], speaker["hostname"], speaker["model"]) == \
        ("Kitchen", "kitchen-speaker", "AudioAccessory5,1"), speaker
    # The maker from the description, where the MAC (locally administered) gave none.
    assert (media["name"], media["model"], media["vendor"]) == ("Family Films", "LabDLNA 2", "Justin Maggard"), media
    for ip, d in found.items():  # stored as scanned: the model column
        assert stored[ip]["model"] == d["model"] and stored[ip]["name"] == d["name"], ip

    # Hostile descriptions: each asked once, none of them names or models its
    # device, and the scan takes at most the 2 s fetch limit longer.
    for mode in HOSTILE:
        d = found.get(hosts[mode].ip)
        assert d is not None, f"{mode}: the device itself is still found"
        assert d["name"] != f"Named by {mode}" and "lol" not in (d["name"] or ""), (mode, d)
        assert d["model"] is None, (mode, d)
        assert upnp_requests(hosts[mode]) == ["/desc.xml"], mode  # the redirect's target never asked
    assert set(plain) == set(found)
    print(f"scan: {plain_took:.2f} s plain, {took:.2f} s with --friendly-names")
    assert took < plain_took + 3.5, (plain_took, took)
