"""Another program with a game's local-storage file open (a save viewer, a backup tool),
made with Python's sqlite3 module: it holds a read transaction, switches the file's
journal mode, and reads every key as the benchmarks' reference. Run as
`sqlite_peer.py FILE`; it answers "ready" once the file is open, then one line for each
command read from standard input, and ends when standard input closes.

  read        begins a transaction and reads in it: the lock is held until "end"
  end         ends that transaction
  journal M   sets the journal mode (PRAGMA journal_mode=M); answers the mode now
  keys N      reads every key in row order, N times; answers "keys COUNT SECONDS",
              the seconds of one read
"""
import sqlite3
import sys
import time


def main():
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "read":
                db.execute("BEGIN")
                db.execute("SELECT count(*) FROM sqlite_master").fetchone()
                answer = "reading"
            elif words[0] == "end":
                db.execute("COMMIT")
                answer = "ended"
            elif words[0] == "journal":
                answer = "journal " + db.execute("PRAGMA journal_mode=%s" % words[1]).fetchone()[0]
            elif words[0] == "keys":
                reads = int(words[1])
                start = time.perf_counter()
                for _ in range(reads):
                    keys = [row[0] for row in db.execute("SELECT key FROM data ORDER BY rowid")]
                answer = "keys %d %.9f" % (len(keys), (time.perf_counter() - start) / reads)
            else:
                answer = "unknown command " + words[0]
        except sqlite3.Error as error:
            answer = "error " + str(error)
        print(answer, flush=True)


if __name__ == "__main__":
    main()
