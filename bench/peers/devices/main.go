// Device-list peer: the same work per request as the service's GET /api/devices.
// One SQLite connection behind one lock, the same SELECT of the twelve columns,
// the same row rule, encoding/json of the same records in the same member order.
package main

import (
	"database/sql"
	"encoding/json"
	"flag"
	"fmt"
	"log"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"unicode/utf8"

	_ "github.com/mattn/go-sqlite3"
)

type Device struct {
	ID         string   `json:"id"`
	Name       *string  `json:"name"`
	Hostname   *string  `json:"hostname"`
	IP         string   `json:"ip"`
	MAC        string   `json:"mac"`
	Vendor     *string  `json:"vendor"`
	DeviceType string   `json:"deviceType"`
	IsOnline   bool     `json:"isOnline"`
	IsBlocked  bool     `json:"isBlocked"`
	IsNew      bool     `json:"isNew"`
	FirstSeen  string   `json:"firstSeen"`
	LastSeen   string   `json:"lastSeen"`
	OpenPorts  []uint16 `json:"openPorts"`
}

type DeviceList struct {
	Devices []Device `json:"devices"`
}

var typeWords = map[string]string{
	"phone": "phone", "mobile": "phone", "iphone": "phone", "android": "phone",
	"computer": "computer", "laptop": "computer", "desktop": "computer", "pc": "computer", "mac": "computer",
	"tablet": "tablet", "ipad": "tablet",
	"tv": "tv", "television": "tv", "smart tv": "tv",
	"router": "router", "gateway": "router", "access point": "router", "ap": "router",
	"printer": "printer",
	"camera": "camera", "ip camera": "camera", "webcam": "camera",
	"console": "console", "playstation": "console", "xbox": "console", "nintendo": "console",
	"iot": "iot", "smart home": "iot", "alexa": "iot", "google home": "iot",
}

type rejected struct{}

func text(v any) string {
	var s string
	switch t := v.(type) {
	case string:
		s = t
	case []byte:
		s = string(t)
	default:
		panic(rejected{})
	}
	if !utf8.ValidString(s) {
		panic(rejected{})
	}
	return s
}

func optText(v any) *string {
	if v == nil {
		return nil
	}
	s := text(v)
	return &s
}

func flagOf(v any) bool {
	i, ok := v.(int64)
	if !ok {
		panic(rejected{})
	}
	return i != 0
}

// Same column order of checks as the service; a failing column drops the row.
func readRow(cols []any) (d Device, ok bool) {
	defer func() {
		if r := recover(); r != nil {
			if _, is := r.(rejected); !is {
				panic(r)
			}
			ok = false
		}
	}()
	d.OpenPorts = []uint16{}
	var ports []uint16
	if json.Unmarshal([]byte(text(cols[11])), &ports) == nil && ports != nil {
		d.OpenPorts = ports
	}
	d.DeviceType = "unknown"
	if t, found := typeWords[strings.ToLower(text(cols[6]))]; found {
		d.DeviceType = t
	}
	d.ID = text(cols[0])
	d.IP = text(cols[3])
	d.MAC = text(cols[4])
	d.Name = optText(cols[1])
	d.Hostname = optText(cols[2])
	d.Vendor = optText(cols[5])
	d.IsBlocked = flagOf(cols[7])
	d.IsNew = flagOf(cols[8])
	d.FirstSeen = text(cols[9])
	d.LastSeen = text(cols[10])
	d.IsOnline = true
	return d, true
}

type store struct {
	mu sync.Mutex
	db *sql.DB
}

func (s *store) allDevices() ([]Device, error) {
	s.mu.Lock()
	defer s.mu.Unlock()
	rows, err := s.db.Query("SELECT id, name, hostname, ip, mac, vendor, device_type, is_blocked, is_new, " +
		"first_seen, last_seen, open_ports FROM devices")
	if err != nil {
		return nil, err
	}
	defer rows.Close()
	out := []Device{}
	cols := make([]any, 12)
	ptrs := make([]any, 12)
	for i := range cols {
		ptrs[i] = &cols[i]
	}
	for rows.Next() {
		if err := rows.Scan(ptrs...); err != nil {
			continue
		}
		if d, ok := readRow(cols); ok {
			out = append(out, d)
		}
	}
	return out, rows.Err()
}

func main() {
	addr := flag.String("addr", "127.0.0.1:0", "listen address")
	path := flag.String("db", "tarvo.db", "database file")
	flag.Parse()
	db, err := sql.Open("sqlite3", "file:"+*path+"?_busy_timeout=5000")
	if err != nil {
		log.Fatal(err)
	}
	db.SetMaxOpenConns(1)
	db.SetMaxIdleConns(1)
	db.SetConnMaxLifetime(0)
	s := &store{db: db}
	mux := http.NewServeMux()
	mux.HandleFunc("/api/devices", func(w http.ResponseWriter, r *http.Request) {
		devices, err := s.allDevices()
		if err != nil {
			devices = []Device{}
		}
		b, err := json.Marshal(DeviceList{Devices: devices})
		if err != nil {
			w.Header().Set("Content-Type", "text/plain; charset=utf-8")
			w.WriteHeader(500)
			w.Write([]byte(err.Error()))
			return
		}
		h := w.Header()
		h["Content-Type"] = []string{"application/json"}
		h["Access-Control-Allow-Origin"] = []string{"*"}
		h["Vary"] = []string{"origin, access-control-request-method, access-control-request-headers"}
		w.Write(b)
	})
	ln, err := net.Listen("tcp", *addr)
	if err != nil {
		log.Fatal(err)
	}
	fmt.Printf("listening on http://%s\n", ln.Addr())
	os.Stdout.Sync()
	log.Fatal(http.Serve(ln, mux))
}
