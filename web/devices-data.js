// The device list as the pages show it: one flat record a device, from the
// dashboard's devices route (the stored custom name and whether the latest
// scan saw the device).
import { api } from "./api.js";
import { isPrivateMac } from "./dom.js";
import { TYPE_LABELS } from "./charts.js";

// Dotted IPv4 addresses sort by number, anything else after them by text:
// computed once a device, not in every comparison.
function ipKey(ip) {
  const m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(ip || "");
  return m ? [0, ((+m[1] * 256 + +m[2]) * 256 + +m[3]) * 256 + +m[4]] : [1, ip || ""];
}

export function flatten(entry) {
  const d = entry.device;
  const cn = entry.customName;
  return {
    id: d.id,
    display: (cn && cn.customName) || d.name || d.hostname || d.ip || d.mac,
    name: d.name,
    customName: cn ? cn.customName : null,
    icon: cn ? cn.icon : null,
    notes: cn ? cn.notes : null,
    hostname: d.hostname,
    type: d.deviceType,
    typeLabel: TYPE_LABELS[d.deviceType] || d.deviceType,
    ip: d.ip,
    ipKey: ipKey(d.ip),
    mac: d.mac,
    privateMac: isPrivateMac(d.mac),
    vendor: d.vendor,
    model: d.model ?? null,
    online: !!entry.seenByLatestScan,
    lastSeen: d.lastSeen,
    firstSeen: d.firstSeen,
    ports: d.openPorts || [],
    isNew: d.isNew,
    blocked: d.isBlocked,
    device: d,
  };
}

export async function loadDevices() {
  const r = await api("/api/dashboard/devices");
  return { rows: r.devices.map(flatten), latestScan: r.latestScan };
}
