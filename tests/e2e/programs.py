"""Where the tests find the programs they start (nginx, openssl, sqlite3, ...): the
caller's PATH first, then every folder Debian installs programs into. A normal user's
PATH holds no sbin folder, yet nginx is /usr/sbin/nginx. Same list as
tests/peers/Programs.h."""
import os
import shutil

DEBIAN_FOLDERS = ("/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin")


def search_path(path=None):
    """path (a PATH value, default this process's) with each of Debian's folders it lacks
    appended."""
    entries = [e for e in (os.environ.get("PATH", "") if path is None else path).split(os.pathsep) if e]
    return os.pathsep.join(entries + [f for f in DEBIAN_FOLDERS if f not in entries])


def find(name):
    """The program's full path; FileNotFoundError naming it when it is not installed."""
    found = shutil.which(name, path=search_path())
    if not found:
        raise FileNotFoundError("%s is not installed in any of %s (scripts/setup.sh installs it)"
                                % (name, search_path()))
    return found
