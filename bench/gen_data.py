#!/usr/bin/env python3
"""Deterministic input data for the end-to-end benchmarks.

Usage: gen_data.py DIR [SCALE]

Writes into DIR (created if missing) the files below. SCALE (default 1.0)
multiplies every line count, so 0.05 gives a small set for profiling.

  fields.txt   whitespace-separated records of 8 fields (~150 MB at 1.0)
  colon.txt    the same records joined with ':'
  words.txt    prose-like lines over a 60,000-word vocabulary (~100 MB)
  keys.txt     1,000,000 distinct string keys, each present twice, shuffled
  long.txt     records of ~3,000 bytes and 400 fields, under the 4,096-byte
               record buffer (~150 MB)
  csv.txt      the records of fields.txt joined with ','
  lookup.txt   every other word of the vocabulary with a code (30,000 lines),
               the small side of the NR==FNR join
  dups.txt     1,000,000 lines drawn from 150,000 distinct ones

Every file is produced from a fixed seed, so two runs give identical bytes.
A file that already exists with the expected size stamp is not rewritten.
"""
import os
import random
import sys

SEED = 20261222


def syllable_words(rng, count):
    """Distinct pronounceable lower-case words, some capitalised."""
    cons = "bcdfghjklmnprstvwz"
    vows = "aeiou"
    seen = set()
    words = []
    while len(words) < count:
        n = rng.randint(1, 4)
        w = "".join(rng.choice(cons) + rng.choice(vows) for _ in range(n))
        if rng.random() < 0.3:
            w += rng.choice(cons)
        if w in seen:
            continue
        seen.add(w)
        words.append(w)
    return words


def write_lines(path, lines_iter):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        batch = []
        for line in lines_iter:
            batch.append(line)
            if len(batch) >= 20000:
                f.write("\n".join(batch))
                f.write("\n")
                batch = []
        if batch:
            f.write("\n".join(batch))
            f.write("\n")
    os.replace(tmp, path)


def field_rows(rng, count, vocab):
    statuses = ["ok", "warn", "error", "fatal", "retry", "skip"]
    methods = ["GET", "PUT", "POST", "HEAD"]
    for i in range(count):
        w1 = rng.choice(vocab)
        w2 = rng.choice(vocab)
        if rng.random() < 0.1:
            w2 = w2.capitalize() + str(rng.randint(0, 99))
        amount = "%d.%02d" % (rng.randint(0, 9999), rng.randint(0, 99))
        qty = rng.randint(1, 500)
        status = statuses[rng.randint(0, 5) if rng.random() < 0.2 else 0]
        path = "/%s/%s" % (rng.choice(vocab), rng.choice(vocab))
        yield [str(100000 + i), w1, w2, amount, str(qty), status, rng.choice(methods), path]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    os.makedirs(out, exist_ok=True)
    stamp_path = os.path.join(out, "STAMP")
    stamp = "seed=%d scale=%s v4\n" % (SEED, scale)
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        print("data in %s is current" % out)
        return 0

    rng = random.Random(SEED)
    vocab = syllable_words(rng, 60000)

    n_fields = int(2_000_000 * scale)
    rows = list(field_rows(rng, n_fields, vocab))
    write_lines(os.path.join(out, "fields.txt"), (" ".join(r) for r in rows))
    write_lines(os.path.join(out, "colon.txt"), (":".join(r) for r in rows))
    write_lines(os.path.join(out, "csv.txt"), (",".join(r) for r in rows))
    del rows

    # Zipf-like word choice: a few very common words and a long tail.
    cum = []
    total = 0.0
    for k in range(len(vocab)):
        total += 1.0 / (k + 1) ** 0.9
        cum.append(total)
    n_words_lines = int(1_500_000 * scale)

    def prose():
        for _ in range(n_words_lines):
            yield " ".join(rng.choices(vocab, cum_weights=cum, k=rng.randint(6, 14)))

    write_lines(os.path.join(out, "words.txt"), prose())

    n_keys = int(1_000_000 * scale)
    keys = ["k%07dz" % k for k in range(n_keys)] * 2
    rng.shuffle(keys)
    write_lines(os.path.join(out, "keys.txt"), ("%s %d" % (k, len(k) + j % 7) for j, k in enumerate(keys)))
    del keys

    n_long = int(50_000 * scale)

    def long_rows():
        for i in range(n_long):
            yield " ".join(str(rng.randint(0, 99999)) if j % 2 else rng.choice(vocab)
                           for j in range(400))

    write_lines(os.path.join(out, "long.txt"), long_rows())

    # The files below come from a generator of their own, so that adding
    # them left the bytes of the files above unchanged.
    rng2 = random.Random(SEED + 1)
    write_lines(os.path.join(out, "lookup.txt"),
                ("%s C%05d" % (w, k) for k, w in enumerate(vocab) if k % 2 == 0))
    n_pool = int(150_000 * scale) or 1
    pool = ["%s %s %d" % (rng2.choice(vocab), rng2.choice(vocab), rng2.randint(0, 999))
            for _ in range(n_pool)]
    n_dups = int(1_000_000 * scale)
    write_lines(os.path.join(out, "dups.txt"), (rng2.choice(pool) for _ in range(n_dups)))

    with open(stamp_path, "w") as f:
        f.write(stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
