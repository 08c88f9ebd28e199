#!/usr/bin/env bash
# Build over a tree whose files change while it runs: replaced by a rename,
# as editors save them, rewritten in place, appended to, cut short or
# emptied and written anew. Every line must describe bytes that were really
# there together, its size and time those of the very content its digest
# is of.
source "$(dirname "$0")/lib.sh" "$1"

# A file's content is a stream of its own ("<name> s<stream>" lines) cut at
# its size. Every writer leaves the file with a version of its own, the
# time 2001-01-01 + version s, and logs the stream and size of that version
# in versions.log, so a line's time tells which content its digest must be
# of. Files up to 1 MiB are small (Build's helpers read them), those over
# 1 MiB big (the main thread reads them), one over 8 MiB huge (read in
# pieces while the one before is hashed).
cat >versions.py <<'PY'
import os, random
BASE = 978307200  # 2001-01-01 00:00:00 UTC
MIB = 1024 * 1024

def content(name, stream, size):
    text = f"{name} s{stream}\n".encode()
    return (text * (size // len(text) + 1))[:size]

def bounds(name):
    if name.startswith("huge"):
        return 8 * MIB + MIB // 2, 9 * MIB + MIB // 2
    if name.startswith("big"):
        return MIB + MIB // 2, 3 * MIB
    return 20, 200

class Writer:
    def __init__(self):
        self.version = 0
        self.files = {}  # path: (stream, size)
        self.log = open("versions.log", "a")

    def done(self, path, fd, stream, size):
        os.utime(fd, (BASE + self.version, BASE + self.version))
        self.files[path] = (stream, size)
        self.log.write(f"{self.version} {os.path.basename(path)} {stream} {size}\n")
        self.log.flush()

    def replace(self, path):
        """Written aside and renamed over, as editors save."""
        self.version += 1
        name = os.path.basename(path)
        size = random.randint(*bounds(name))
        temp = os.path.join("staging", name)
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, content(name, self.version, size))
        self.done(path, fd, self.version, size)
        os.close(fd)
        os.rename(temp, path)

    def in_place(self, path):
        """Other bytes over the same size, as dd conv=notrunc writes them."""
        self.version += 1
        size = self.files[path][1]
        fd = os.open(path, os.O_WRONLY)
        os.pwrite(fd, content(os.path.basename(path), self.version, size), 0)
        self.done(path, fd, self.version, size)
        os.close(fd)

    def append(self, path):
        self.version += 1
        stream, size = self.files[path]
        grown = random.randint(size, bounds(os.path.basename(path))[1])
        fd = os.open(path, os.O_WRONLY | os.O_APPEND)
        os.write(fd, content(os.path.basename(path), stream, grown)[size:])
        self.done(path, fd, stream, grown)
        os.close(fd)

    def truncate(self, path):
        """Cut short, or emptied and written anew."""
        self.version += 1
        name = os.path.basename(path)
        stream, size = self.files[path]
        low, high = bounds(name)
        fd = os.open(path, os.O_WRONLY)
        # A file cut short shows its new size a moment before its new time
        # (ext4 does): that moment has a time of no version.
        os.utime(fd, (BASE - 1, BASE - 1))
        if random.random() < 0.5:
            size = random.randint(low, size)
            os.ftruncate(fd, size)
        else:
            stream, size = self.version, random.randint(low, high)
            os.ftruncate(fd, 0)
            os.write(fd, content(name, stream, size))
        self.done(path, fd, stream, size)
        os.close(fd)
PY

# churn STOP: changes files at random, each with a writer taken at random,
# the big and huge ones at every turn, until STOP exists.
churn() {
  python3 - "$1" <<'PY'
import os, random, sys
sys.path.insert(0, ".")
from versions import Writer
names = sorted(os.path.join(d, f) for d, _, fs in os.walk("tree") for f in fs)
writer = Writer()
for path in names:
    writer.replace(path)
ways = [writer.replace, writer.in_place, writer.append, writer.truncate]
large = [p for p in names if "big" in p or "huge" in p]
while not os.path.exists(sys.argv[1]):
    for path in random.sample(names, 8) + large:
        random.choice(ways)(path)
    open("churning", "w").close()
PY
}

mkdir staging
python3 - <<'PY'
import os, sys
sys.path.insert(0, ".")
from versions import Writer
writer = Writer()
for i in range(1500):
    os.makedirs(f"tree/d{i % 40}", exist_ok=True)
    writer.replace(f"tree/d{i % 40}/f{i}.txt")
for i in range(3):
    writer.replace(f"tree/big{i}.bin")
writer.replace("tree/huge.bin")
PY

for round in 1 2 3; do
  rm -f stop churning list.txt versions.log
  churn stop &
  churner=$!
  while [ ! -e churning ]; do sleep 0.01; done
  run -b list.txt tree
  touch stop
  wait "$churner"
  # A file that changed during each of its reads is the one error allowed.
  changed='^ERROR EInOutError for file ".*": The file changed while it was read\.'
  if [ "$RC" -ne 103 ] || grep ERROR "$OUT" | grep -vq "$changed"; then
    expect_rc 0 "round $round: build: $(grep ERROR "$OUT")"
  fi
  # The tree each line describes, version by version; it must match the
  # list. A line whose time is no version's was taken between a write and
  # the time set after it: there is nothing to compare it with.
  rm -rf described
  python3 - <<'PY' || fail "round $round: the lines could not be read back"
import datetime, os, re, sys
sys.path.insert(0, ".")
from versions import BASE, content
versions = {}
for entry in open("versions.log"):
    version, name, stream, size = entry.split()
    versions[name, int(version)] = int(stream), int(size)
lines = open("list.txt", encoding="utf-8-sig").readlines()
skipped = 0
with open("checked.txt", "w", encoding="utf-8-sig") as checked:
    for line in lines:
        m = re.match(r'"([^"]+)"\s+(\S+)\s+(\d+)\s+(\S+)', line)
        when = datetime.datetime.fromisoformat(m.group(2)).replace(tzinfo=datetime.timezone.utc)
        version = when.timestamp() - BASE
        parts = m.group(1).split("\\")
        if not version.is_integer() or (parts[-1], int(version)) not in versions:
            skipped += 1
            continue
        stream, size = versions[parts[-1], int(version)]
        path = os.path.join("described", *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(parts[-1], stream, size))
        os.utime(path, (BASE + version, BASE + version))
        checked.write(line)
if skipped * 100 > len(lines):
    sys.exit(f"{skipped} of {len(lines)} lines have a time that no version has")
PY
  rm -f results.txt
  run -t- -o results.txt checked.txt described
  [ "$RC" -eq 0 ] ||
    fail "round $round: lines whose time, size and digest are of other versions ($RC): $(cat results.txt)"
done

finish
