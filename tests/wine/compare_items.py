#!/usr/bin/env python3
"""compare_items.py WINE_LISTING REFERENCE_JSON [ID:FIELD=VALUE]...: the items
NORVEX.exe listed under wine (the real CORVANE32.dll) against `boardsim items
--long --json` (the plug-in built for Linux, loaded in-process), item by item
in registration order. ID:FIELD=VALUE names a field the wine run must show
instead of the reference's (a variable the run's flash holds otherwise).
Prints the table (one row per item, the differing fields named) and exits 1
when any field of any item differs or the registration counts differ."""
import json
import sys

# (listing key, JSON key, how the listing writes it)
FIELDS = [
    ("id", "id", lambda t: int(t, 16)),
    ("name", "name", lambda t: None if t == "-" else t),
    ("attributes", "attributes", lambda t: int(t, 16)),
    ("default", "default", int),
    ("minimum", "minimum", lambda t: int(t, 16)),
    ("step", "step", int),
    ("count", "count", int),
    ("labels", "labels", lambda t: [] if t == "-" else t.split("|")),
    ("limits", None, lambda t: tuple(int(x) for x in t.split(".."))),
    ("value", "value", int),
    ("status", "status", lambda t: int(t, 16)),
]


def reference_value(item, key, json_key):
    if key == "limits":
        return (item["low_limit"], item["high_limit"])
    value = item[json_key]
    if key == "id":
        return int(value, 16)
    if key in ("default", "step", "count") and value >= 1 << 31:
        return value - (1 << 32)
    return value


def parse_listing(path):
    registered, items = None, []
    for line in open(path, encoding="utf-8", errors="replace"):
        cells = line.rstrip("\r\n").split("\t")
        if cells[0] == "set":
            break  # the gets after sets follow the listing
        if cells[0] == "registered":
            registered = int(cells[1])
        elif cells[0] == "item":
            items.append(dict(cell.split("=", 1) for cell in cells[2:]))
    return registered, items


def main():
    registered, listed = parse_listing(sys.argv[1])
    reference = json.load(open(sys.argv[2]))["items"]
    expected = {}
    for override in sys.argv[3:]:
        item_id, assignment = override.split(":", 1)
        field, value = assignment.split("=", 1)
        expected[(int(item_id, 16), field)] = int(value, 0)
    failures = 0
    print(f"{'#':>3}  {'ID':8}  {'name':36}  {'value':>10}  {'status':>8}  wine vs Linux")
    for index in range(max(len(listed), len(reference))):
        if index >= len(listed) or index >= len(reference):
            side = "Linux only" if index >= len(listed) else "wine only"
            print(f"{index:>3}  {side}")
            failures += 1
            continue
        row, item = listed[index], reference[index]
        differing = []
        for key, json_key, parse in FIELDS:
            got = parse(row.get(key, "?"))
            want = expected.get((int(item["id"], 16), key), reference_value(item, key, json_key))
            if got != want:
                differing.append(f"{key} {got!r} != {want!r}")
        failures += bool(differing)
        print(f"{index:>3}  {row.get('id', '?'):8}  {row.get('name', '?')[:36]:36}  {row.get('value', '?'):>10}  "
              f"{row.get('status', '?'):>8}  {'; '.join(differing) if differing else 'same'}")
    if registered != len(reference):
        print(f"Register calls: {registered} under wine, {len(reference)} on Linux")
        failures += 1
    print(f"{len(listed)} items listed under wine, {len(reference)} on Linux, {failures} differing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
