"""Another program with a game's local-storage file open (a save viewer, a backup tool,
a save editor), made with Python's sqlite3 module: it holds a read or a write
transaction or an exclusive lock, switches the file's journal mode, reads the items,
and reads every key as the benchmarks' reference. Run as `sqlite_peer.py FILE`; it
answers "ready" once the file is open, then one line for each command read from
standard input, and ends when standard input closes.

  read        begins a transaction and reads in it: the lock is held until "end"
  exclusive   begins an exclusive transaction (BEGIN EXCLUSIVE), held until "end"
  write K V   begins an immediate transaction and sets item K to V in it, held until
              "end"; on a store in the log's form it keeps the log's write lock
  end [S]     waits S seconds (none by default), then commits the transaction
  journal M   sets the journal mode (PRAGMA journal_mode=M); answers the mode now
  sync M      sets PRAGMA synchronous=M; with OFF a write's journal looks whole from
              its first page on, as a tool that does not sync leaves it
  rows        answers "rows " and the JSON list of [key, value] in row order
  keys N      reads every key in row order, N times; answers "keys COUNT SECONDS",
              the seconds of one read
"""
import json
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
            elif words[0] == "exclusive":
                db.execute("BEGIN EXCLUSIVE")
                answer = "exclusive"
            elif words[0] == "write":
                db.execute("BEGIN IMMEDIATE")
                db.execute("INSERT OR REPLACE INTO data VALUES (?, ?)", (words[1], words[2]))
                answer = "writing"
            elif words[0] == "end":
                if len(words) > 1:
                    time.sleep(float(words[1]))
                db.execute("COMMIT")
                answer = "ended"
            elif words[0] == "journal":
                answer = "journal " + db.execute("PRAGMA journal_mode=%s" % words[1]).fetchone()[0]
            elif words[0] == "sync":
                db.execute("PRAGMA synchronous=%s" % words[1])
                answer = "sync " + str(db.execute("PRAGMA synchronous").fetchone()[0])
            elif words[0] == "rows":
                rows = db.execute("SELECT key, value FROM data ORDER BY rowid").fetchall()
                answer = "rows " + json.dumps([list(row) for row in rows])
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
