# Installs, repairs, updates or uninstalls Korvel Launcher for this user. The launcher runs this text as
# `/usr/bin/python3 -I -c <text>` with its inputs in the environment; exit code 0 done, 2 cancelled, 1 failed.
# Only the standard library is used; the window's toolkit is imported by interactive runs alone.
#
# Host paths are bytes throughout, so neither the locale nor the file-system encoding can change a path. Every file
# written goes to a temporary name in its own folder and is renamed into place: a link at the target is replaced,
# never written through.
import errno
import fcntl
import hashlib
import json
import math
import os
import re
import secrets
import select
import binascii
import stat
import struct
import sys
import time

EXIT_DONE = 0
# When this run began: a work file changed before it was made by an earlier run.
STARTED_NS = time.time_ns()
EXIT_CANCELLED = 2
EXIT_FAILED = 1

PROGRAM_NAME = "Korvel-Launcher.exe"
INSTALL_TAIL = "Programs\\Korvel Launcher"
SHORTCUT_NAME = "Korvel Launcher (Неофициальный).desktop"
OLD_SHORTCUT_NAME = "Korvel Launcher (Ostrel).desktop"
DISPLAY_NAME = "Korvel Launcher (Неофициальный)"
UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvel-Community-Launcher"
RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
RUN_VALUE = "Korvel-Community-Launcher"
AUTOSTART_FILE = b"korvel-community-launcher.desktop"
CORE_COMPONENT = b"ostrel_core.so"
WEBVIEW_COMPONENT = b"korvel_webview.so"

# The application icon in the user's hicolor theme. The build fills the two pictures (base64) into the text the
# launcher carries; left empty, shortcuts name no icon and no icon file is written or removed.
ICON_NAME = "korvel-launcher"
ICON_SVG_BASE64 = ""
ICON_PNG48_BASE64 = ""

# Versioned backups the updater keeps; its single rollback copy "previous.exe.bak" never matches.
BACKUP_PATTERN = re.compile(r"^Korvel-Launcher\.exe\.(\d+\.\d+\.\d+)\.[0-9a-f]{32}\.bak$", re.IGNORECASE | re.ASCII)
RUNTIME_PATTERN = re.compile(r"^[a-fA-F0-9]{36}$", re.ASCII)
VERSION_PATTERN = re.compile(r"^\d+(?:\.\d+){1,3}$", re.ASCII)
# The random-named copy of the program on its way into place; one left behind by a killed run is removed.
COPY_PATTERN = re.compile(rb"^\.Korvel-Launcher\.exe\.[0-9a-f]{16}\.new$", re.ASCII)

MAX_HIVE_BYTES = 16 * 1024 * 1024
MAX_HIVE_DEPTH = 8
MAX_SHORTCUT_BYTES = 64 * 1024
MAX_NOTE_BYTES = 64 * 1024
MAX_SECTIONS = 4096
MAX_SECTION_NAMES = 1024 * 1024
VERSION_SECTION = b".note.korvel.version"


class Failure(Exception):
    """Ends the script with exit code 1 and the text on standard error."""


class DamagedHive(Failure):
    pass


# ---------------------------------------------------------------------------------------------------------------
# Environment and the drive map


def env_raw(name):
    return os.environb.get(name.encode("ascii"))


def env_text(name):
    raw = env_raw(name)
    if raw is None:
        return None
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        raise Failure(name + " is not UTF-8 text")


def strip_slashes(path):
    while len(path) > 1 and path.endswith(b"/"):
        path = path[:-1]
    return path


def absolute(value):
    return value is not None and value.startswith(b"/")


def home_folder():
    home = env_raw("HOME")
    if absolute(home):
        return home
    try:
        import pwd

        entry = pwd.getpwuid(os.geteuid()).pw_dir.encode("utf-8", "surrogateescape")
        if entry.startswith(b"/"):
            return entry
    except (ImportError, KeyError):
        pass
    return b"/"


def xdg_data_home():
    value = env_raw("XDG_DATA_HOME")
    if absolute(value):
        return strip_slashes(value)
    return strip_slashes(home_folder()) + b"/.local/share"


def xdg_config_home():
    value = env_raw("XDG_CONFIG_HOME")
    if absolute(value):
        return strip_slashes(value)
    return strip_slashes(home_folder()) + b"/.config"


def is_separator(c):
    return c in "\\/"


def is_drive_path(path):
    return len(path) >= 3 and path[0].isascii() and path[0].isalpha() and path[1] == ":" and is_separator(path[2])


class DriveMap:
    """Z: is the host root; another letter X is KORVEL_DRIVE_X or $XDG_DATA_HOME/korvel/drive_x."""

    def __init__(self, lookup=env_raw, data_home=None):
        data_home = xdg_data_home() if data_home is None else data_home
        self.roots = {}
        for index in range(26):
            letter = chr(ord("A") + index)
            if letter == "Z":
                self.roots[letter] = b"/"
                continue
            value = lookup("KORVEL_DRIVE_" + letter)
            if absolute(value):
                self.roots[letter] = strip_slashes(value)
            else:
                self.roots[letter] = data_home + b"/korvel/drive_" + letter.lower().encode("ascii")

    def to_host(self, windows_path):
        if not is_drive_path(windows_path):
            raise Failure("not a drive path: " + windows_path)
        if "\0" in windows_path:
            raise Failure("a path holds a NUL")
        names = []
        for part in re.split(r"[\\/]", windows_path[2:]):
            if part in ("", "."):
                continue
            if part == "..":
                if names:
                    names.pop()
                continue
            names.append(part)
        out = self.roots[windows_path[0].upper()]
        for name in names:
            if not out.endswith(b"/"):
                out += b"/"
            out += name.encode("utf-8")
        return out

    def from_host(self, host_path):
        try:
            rest = host_path.decode("utf-8")
        except UnicodeDecodeError:
            raise Failure("a path is not UTF-8 text")
        out = ""
        if rest.startswith("/"):
            out = "Z:\\"
            rest = rest.lstrip("/")
        last_separator = bool(out)
        for c in rest:
            if c == "/":
                if last_separator:
                    continue
                out += "\\"
                last_separator = True
            else:
                out += c
                last_separator = False
        if len(out) > 3 and out.endswith("\\"):
            out = out[:-1]
        return out


# ---------------------------------------------------------------------------------------------------------------
# Files


def lstat_or_none(path):
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None
    except NotADirectoryError:
        return None


def is_link(path):
    info = lstat_or_none(path)
    return info is not None and stat.S_ISLNK(info.st_mode)


def open_regular(path, dir_fd=None):
    """A read descriptor of a regular file that is not a link; a pipe at the path fails at once."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dir_fd)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise Failure("not a regular file: " + os.fsdecode(path))
    except BaseException:
        os.close(fd)
        raise
    return fd, info


def digest_of(path, dir_fd=None):
    fd, _ = open_regular(path, dir_fd)
    try:
        hasher = hashlib.sha256()
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            hasher.update(chunk)
        return hasher.hexdigest()
    finally:
        os.close(fd)


def read_bounded(path, limit):
    """The whole file when it is a regular file of at most `limit` bytes; None otherwise."""
    try:
        fd, info = open_regular(path)
    except (OSError, Failure):
        return None
    try:
        if info.st_size > limit:
            return None
        data = b""
        while len(data) <= limit:
            chunk = os.read(fd, limit + 1 - len(data))
            if not chunk:
                break
            data += chunk
        return data if len(data) <= limit else None
    except OSError:
        return None
    finally:
        os.close(fd)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


def sync_folder(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def replace_file(path, data, mode=0o644, temporary=None):
    """Writes the bytes to a temporary name beside the target, then renames it over the target."""
    temporary = temporary or path + b".tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        write_all(fd, data)
        os.fchmod(fd, mode)
        os.fsync(fd)
    except BaseException:
        os.close(fd)
        unlink_quietly(temporary)
        raise
    os.close(fd)
    try:
        os.rename(temporary, path)
    except BaseException:
        unlink_quietly(temporary)
        raise
    sync_folder(os.path.dirname(path) or b".")


def unlink_quietly(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def make_folders(path, mode=0o700):
    """Creates the folder and its missing parents; an existing component may be a link (a linked home)."""
    if lstat_or_none(path) is not None:
        return
    parent = os.path.dirname(path)
    if parent and parent != path:
        make_folders(parent, mode)
    try:
        os.mkdir(path, mode)
    except FileExistsError:
        pass


def same_file(a, b):
    try:
        first = os.stat(a)
        second = os.stat(b)
    except OSError:
        return False
    return first.st_dev == second.st_dev and first.st_ino == second.st_ino


# ---------------------------------------------------------------------------------------------------------------
# The version note of a launcher program (an ELF note, read with bounded reads, never by running the file)


def pread_exact(fd, size, offset):
    data = os.pread(fd, size, offset)
    if len(data) != size:
        raise ValueError("short read")
    return data


def version_fields(path, dir_fd=None):
    """The note's "Key=Value" fields as a dict; None when the file is no launcher build or cannot be read."""
    try:
        fd, info = open_regular(path, dir_fd)
    except (OSError, Failure):
        return None
    try:
        size = info.st_size
        header = pread_exact(fd, 64, 0)
        if header[:4] != b"\x7fELF" or header[4] != 2 or header[5] != 1:
            return None
        shoff, = struct.unpack_from("<Q", header, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", header, 0x3A)
        if shentsize != 64 or shnum == 0 or shnum > MAX_SECTIONS or shstrndx >= shnum:
            return None
        if shoff > size or shnum * 64 > size - shoff:
            return None
        table = pread_exact(fd, shnum * 64, shoff)
        sections = [struct.unpack_from("<IIQQQQIIQQ", table, i * 64) for i in range(shnum)]
        names_section = sections[shstrndx]
        names_offset, names_size = names_section[4], names_section[5]
        if names_size > MAX_SECTION_NAMES or names_offset > size or names_size > size - names_offset:
            return None
        names = pread_exact(fd, names_size, names_offset)
        for name_at, kind, _flags, _addr, offset, length, *_ in sections:
            if name_at >= len(names):
                continue
            end = names.find(b"\0", name_at)
            if names[name_at:end if end >= 0 else len(names)] != VERSION_SECTION:
                continue
            if kind != 7 or length > MAX_NOTE_BYTES or offset > size or length > size - offset:
                return None
            return note_fields(pread_exact(fd, length, offset))
        return None
    except (OSError, ValueError, struct.error):
        return None
    finally:
        os.close(fd)


def note_fields(notes):
    at = 0
    while at + 12 <= len(notes):
        namesz, descsz, kind = struct.unpack_from("<III", notes, at)
        name_start = at + 12
        desc_start = name_start + ((namesz + 3) & ~3)
        desc_end = desc_start + descsz
        if desc_end > len(notes):
            return None
        if notes[name_start:name_start + namesz] == b"Korvel\0" and kind == 1:
            fields = {}
            for field in notes[desc_start:desc_end].split(b"\0"):
                key, sep, value = field.partition(b"=")
                if sep:
                    try:
                        fields[key.decode("utf-8")] = value.decode("utf-8")
                    except UnicodeDecodeError:
                        return None
            return fields
        at = desc_start + ((descsz + 3) & ~3)
    return None


def version_number(text):
    """Versions compare as numbers ("0.8.35" > "0.8.4"); None for text that is no version."""
    if text is None or not VERSION_PATTERN.match(text):
        return None
    return tuple(int(part) for part in text.split("."))


def product_version(path, dir_fd=None):
    fields = version_fields(path, dir_fd)
    return None if fields is None else fields.get("ProductVersion")


# ---------------------------------------------------------------------------------------------------------------
# The registry store: one JSON document per hive, written whole under an exclusive lock


def fold_char(c):
    o = ord(c)
    if 0x61 <= o <= 0x7A or (0xE0 <= o <= 0xFE and o != 0xF7):
        return chr(o - 0x20)
    if o == 0xFF:
        return "\u0178"
    if 0x3B1 <= o <= 0x3C9 and o != 0x3C2:
        return chr(o - 0x20)
    if o == 0x3C2:
        return "\u03a3"
    if 0x430 <= o <= 0x44F:
        return chr(o - 0x20)
    if 0x450 <= o <= 0x45F:
        return chr(o - 0x50)
    return c


def fold_name(name):
    return "".join(fold_char(c) for c in name)


def key_names(path):
    if path == "":
        return []
    names = path.split("\\")
    if any(name == "" or "\0" in name for name in names):
        raise DamagedHive("bad key path: " + path)
    return names


def folded_key(path):
    return "\\".join(fold_name(name) for name in key_names(path))


def has_surrogates(text):
    return any(0xD800 <= ord(c) <= 0xDFFF for c in text)


def valid_value(value):
    if not isinstance(value, dict) or not isinstance(value.get("type"), str) or "data" not in value:
        return False
    kind, data = value["type"], value["data"]
    if kind in ("REG_SZ", "REG_EXPAND_SZ"):
        return isinstance(data, str) and not has_surrogates(data)
    if kind == "REG_MULTI_SZ":
        return isinstance(data, list) and all(isinstance(s, str) and not has_surrogates(s) for s in data)
    if kind in ("REG_DWORD", "REG_QWORD"):
        limit = 0xFFFFFFFF if kind == "REG_DWORD" else 0xFFFFFFFFFFFFFFFF
        return isinstance(data, int) and not isinstance(data, bool) and 0 <= data <= limit
    if kind == "REG_BINARY":
        return isinstance(data, str) and len(data) % 2 == 0 and re.fullmatch(r"[0-9a-fA-F]*", data) is not None
    return False


def depth_of(value):
    if isinstance(value, dict):
        return 1 + max((depth_of(v) for v in value.values()), default=0)
    if isinstance(value, list):
        return 1 + max((depth_of(v) for v in value), default=0)
    return 0


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def finite_float(text):
    number = float(text)
    if math.isinf(number):
        raise ValueError("a number past a double's range")
    return number


def finite_int(text):
    # The platform store reads every number as a double at most; a larger one could not be written back as JSON.
    if math.isinf(float(text)):
        raise ValueError("a number past a double's range")
    return int(text)


def has_lone_surrogates(value):
    """Anywhere in the document, names included: such text has no UTF-8 form, so the store refuses it."""
    if isinstance(value, str):
        return has_surrogates(value)
    if isinstance(value, dict):
        return any(has_surrogates(k) or has_lone_surrogates(v) for k, v in value.items())
    if isinstance(value, list):
        return any(has_lone_surrogates(v) for v in value)
    return False


def parse_hive(data):
    try:
        doc = json.loads(data.decode("utf-8"), parse_constant=refuse_constant, parse_float=finite_float,
                         parse_int=finite_int)
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise DamagedHive("the registry file is not JSON")
    if not isinstance(doc, dict) or depth_of(doc) > MAX_HIVE_DEPTH or has_lone_surrogates(doc):
        raise DamagedHive("the registry file is not a registry document")
    keys = doc.setdefault("keys", {})
    if not isinstance(keys, dict):
        raise DamagedHive("\"keys\" is not an object")
    for path, key in keys.items():
        key_names(path)
        if not isinstance(key, dict):
            raise DamagedHive("a key is not an object: " + path)
        if "values" not in key:
            continue
        values = key["values"]
        if not isinstance(values, dict) or not all(valid_value(v) for v in values.values()):
            raise DamagedHive("a value is damaged in " + path)
    return doc


def pretty(value, indent, out):
    pad = "  "
    if isinstance(value, dict):
        if not value:
            out.append("{}")
            return
        if not any(isinstance(v, dict) for v in value.values()):
            out.append("{")
            for i, (k, v) in enumerate(value.items()):
                if i:
                    out.append(", ")
                out.append(json.dumps(k, ensure_ascii=False) + ": ")
                pretty(v, indent + 1, out)
            out.append("}")
            return
        out.append("{\n")
        for i, (k, v) in enumerate(value.items()):
            if i:
                out.append(",\n")
            out.append(pad * (indent + 1) + json.dumps(k, ensure_ascii=False) + ": ")
            pretty(v, indent + 1, out)
        out.append("\n" + pad * indent + "}")
        return
    if isinstance(value, list):
        if not value:
            out.append("[]")
            return
        out.append("[")
        for i, item in enumerate(value):
            if i:
                out.append(", ")
            pretty(item, indent + 1, out)
        out.append("]")
        return
    out.append(json.dumps(value, ensure_ascii=False))


def serialize_hive(doc):
    out = []
    pretty(doc, 0, out)
    return ("".join(out) + "\n").encode("utf-8")


def key_entries(doc, path):
    want = folded_key(path)
    return [(k, v) for k, v in doc["keys"].items() if folded_key(k) == want]


def key_exists(doc, path):
    want = folded_key(path)
    for k in doc["keys"]:
        folded = folded_key(k)
        if folded == want or folded.startswith(want + "\\"):
            return True
    return False


def read_value(doc, path, name):
    want = fold_name(name)
    for _, key in key_entries(doc, path):
        for value_name, value in (key.get("values") or {}).items():
            if fold_name(value_name) == want:
                return value
    return None


def create_key(doc, path):
    names = key_names(path)
    keys = doc["keys"]
    if key_entries(doc, path):
        return
    # Spell each name as an existing key already spells it, as the platform's store does.
    spelled = list(names)
    for i in range(1, len(names) + 1):
        prefix = "\\".join(fold_name(n) for n in names[:i])
        for existing in keys:
            parts = key_names(existing)
            if len(parts) >= i and "\\".join(fold_name(n) for n in parts[:i]) == prefix:
                spelled[i - 1] = parts[i - 1]
                break
    keys["\\".join(spelled)] = {"values": {}}


def set_value(doc, path, name, value):
    create_key(doc, path)
    key = key_entries(doc, path)[0][1]
    values = key.setdefault("values", {})
    want = fold_name(name)
    for value_name in values:
        if fold_name(value_name) == want:
            values[value_name] = value
            return
    values[name] = value


def delete_value(doc, path, name):
    want = fold_name(name)
    for _, key in key_entries(doc, path):
        values = key.get("values") or {}
        for value_name in list(values):
            if fold_name(value_name) == want:
                del values[value_name]
                return True
    return False


def drop_key_tree(doc, path):
    want = folded_key(path)
    keys = doc["keys"]
    doomed = [k for k in keys if folded_key(k) == want or folded_key(k).startswith(want + "\\")]
    for k in doomed:
        del keys[k]
    return bool(doomed)


def string_of(value):
    if value is None or value.get("type") not in ("REG_SZ", "REG_EXPAND_SZ"):
        return None
    return value["data"].rstrip("\0")


def run_command(doc):
    return string_of(read_value(doc, RUN_KEY, RUN_VALUE))


# The desktop's autostart entry for a Run command: exactly the text the platform layer writes.
EXEC_RESERVED = " \t\n\"'\\><~|&;$*?#()`"


def exec_argument(arg):
    quote = arg == "" or any(c in EXEC_RESERVED for c in arg)
    out = '"' if quote else ""
    for c in arg:
        if quote and c in '"`$\\':
            out += "\\"
        if c == "%":
            out += "%"
        out += c
    return out + ('"' if quote else "")


def escape_value(text):
    return text.replace("\\", "\\\\")


def split_windows_command_line(command):
    out = []
    i = 0
    program = ""
    if i < len(command) and command[i] == '"':
        i += 1
        while i < len(command) and command[i] != '"':
            program += command[i]
            i += 1
        if i < len(command):
            i += 1
    else:
        while i < len(command) and command[i] not in " \t":
            program += command[i]
            i += 1
    out.append(program)
    while True:
        while i < len(command) and command[i] in " \t":
            i += 1
        if i >= len(command):
            break
        arg = ""
        in_quotes = False
        while i < len(command):
            c = command[i]
            if not in_quotes and c in " \t":
                break
            if c == "\\":
                n = 0
                while i < len(command) and command[i] == "\\":
                    n += 1
                    i += 1
                if i < len(command) and command[i] == '"':
                    arg += "\\" * (n // 2)
                    if n % 2 == 1:
                        arg += '"'
                        i += 1
                else:
                    arg += "\\" * n
                continue
            if c == '"':
                if in_quotes and i + 1 < len(command) and command[i + 1] == '"':
                    arg += '"'
                    i += 2
                    continue
                in_quotes = not in_quotes
                i += 1
                continue
            arg += c
            i += 1
        out.append(arg)
    return out


def autostart_entry_text(command, drives):
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in command):
        return None
    args = split_windows_command_line(command)
    try:
        program = drives.to_host(args[0]).decode("utf-8")
    except Failure:
        return None
    line = " ".join([exec_argument(program)] + [exec_argument(a) for a in args[1:]])
    return (
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvel Launcher\n"
        "Comment=Запуск Korvel Launcher в трее при входе в систему\n"
        "Exec=" + escape_value(line) + "\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n"
    )


class Registry:
    def __init__(self, drives):
        folder = env_raw("KORVEL_REGISTRY_DIR")
        self.folder = folder if absolute(folder) else xdg_config_home() + b"/korvel-registry"
        self.autostart = xdg_config_home() + b"/autostart"
        self.drives = drives
        self.path = self.folder + b"/HKCU.json"
        self.lock_path = self.folder + b"/HKCU.lock"

    def load(self):
        try:
            fd = os.open(self.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except FileNotFoundError:
            return {"keys": {}}
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise DamagedHive("the registry file is a link")
            raise
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode) or info.st_size > MAX_HIVE_BYTES:
                raise DamagedHive("the registry file is not a registry document")
            data = b""
            while True:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    break
                data += chunk
                if len(data) > MAX_HIVE_BYTES:
                    raise DamagedHive("the registry file is too large")
        finally:
            os.close(fd)
        return parse_hive(data)

    def read(self, reader):
        fd = None
        for flags in (os.O_RDWR | os.O_CREAT, os.O_RDONLY):
            try:
                fd = os.open(self.lock_path, flags | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
                break
            except OSError:
                continue
        try:
            if fd is not None:
                fcntl.flock(fd, fcntl.LOCK_SH)
            return reader(self.load())
        finally:
            if fd is not None:
                os.close(fd)

    def modify(self, change):
        """`change(doc)` answers whether it changed the document; the Run value's entry follows in the same lock."""
        make_folders(self.folder)
        fd = os.open(self.lock_path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            doc = self.load()
            before = run_command(doc)
            if not change(doc):
                return
            temporary = self.path + b".tmp"
            replace_file_unrenamed(temporary, serialize_hive(doc))
            after = run_command(doc)
            if before != after:
                try:
                    self.sync_autostart(after)
                except BaseException:
                    unlink_quietly(temporary)
                    raise
            try:
                os.rename(temporary, self.path)
            except BaseException:
                unlink_quietly(temporary)
                if before != after:
                    try:
                        self.sync_autostart(before)
                    except OSError:
                        pass
                raise
            sync_folder(self.folder)
        finally:
            os.close(fd)

    def sync_autostart(self, command):
        path = self.autostart + b"/" + AUTOSTART_FILE
        text = autostart_entry_text(command, self.drives) if command is not None else None
        if text is None:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            return
        make_folders(self.autostart)
        replace_file(path, text.encode("utf-8"), 0o600)


def replace_file_unrenamed(temporary, data):
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        write_all(fd, data)
        os.fsync(fd)
    except BaseException:
        os.close(fd)
        unlink_quietly(temporary)
        raise
    os.close(fd)


# ---------------------------------------------------------------------------------------------------------------
# Shortcuts: desktop entries in the applications menu and on the desktop


def entry_value(text):
    """A desktop-entry string value: the escapes of the format undone."""
    out = ""
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(text[i + 1], "\\" + text[i + 1])
            i += 2
            continue
        out += c
        i += 1
    return out


def escape_entry(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")


def first_exec_field(exec_line):
    """The program of an Exec line, its quoting undone; None when the line is malformed."""
    if exec_line.startswith('"'):
        out = ""
        i = 1
        while i < len(exec_line):
            c = exec_line[i]
            if c == "\\" and i + 1 < len(exec_line):
                out += exec_line[i + 1]
                i += 2
                continue
            if c == '"':
                return out.replace("%%", "%")
            out += c
            i += 1
        return None
    field = exec_line.split(" ", 1)[0]
    return field.replace("%%", "%")


def points_to(shortcut, program):
    """The shortcut's first Exec field equals the program's host path; a foreign or unreadable file is False."""
    data = read_bounded(shortcut, MAX_SHORTCUT_BYTES)
    if data is None:
        return False
    try:
        lines = data.decode("utf-8").split("\n")
        wanted = program.decode("utf-8")
    except UnicodeDecodeError:
        return False
    group = None
    for line in lines:
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            group = line[1:-1]
            continue
        if group == "Desktop Entry" and line.startswith("Exec") and line[4:].lstrip().startswith("="):
            value = entry_value(line[4:].lstrip()[1:].lstrip())
            return first_exec_field(value) == wanted
    return False


def shortcut_text(program):
    text = program.decode("utf-8")
    folder = os.path.dirname(program).decode("utf-8")
    lines = [
        "[Desktop Entry]",
        "Type=Application",
        "Name=" + DISPLAY_NAME,
        "Exec=" + escape_entry(exec_argument(text)),
        "Path=" + escape_entry(folder),
    ]
    if icon_files():
        lines.append("Icon=" + ICON_NAME)
    return ("\n".join(lines) + "\n").encode("utf-8")


def save_shortcut(shortcut, program, mode):
    replace_file(shortcut, shortcut_text(program), mode)


def desktop_folder():
    """XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop."""
    home = strip_slashes(home_folder())
    data = read_bounded(xdg_config_home() + b"/user-dirs.dirs", MAX_SHORTCUT_BYTES)
    for line in (data or b"").split(b"\n"):
        match = re.match(rb'^\s*XDG_DESKTOP_DIR\s*=\s*"(.*)"\s*$', line)
        if not match:
            continue
        value = re.sub(rb"\\(.)", rb"\1", match.group(1))
        if value.startswith(b"$HOME"):
            value = home + value[5:]
        if value.startswith(b"/") and strip_slashes(value) != home:
            return strip_slashes(value)
    return home + b"/Desktop"


# ---------------------------------------------------------------------------------------------------------------
# The install window


def show_window(inputs, repair, want_desktop):
    """(install chosen, desktop shortcut wanted); an interactive run without a display fails."""
    if not (env_raw("DISPLAY") or env_raw("WAYLAND_DISPLAY")):
        raise Failure("no display for the install window")
    try:
        import gi

        gi.require_version("Gtk", "3.0")
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk, GLib, Gtk
    except (ImportError, ValueError) as error:
        raise Failure("the window toolkit is missing: " + str(error))
    if not Gtk.init_check(sys.argv)[0]:
        raise Failure("the display cannot be opened")

    builder = Gtk.Builder()
    try:
        builder.add_from_string(inputs.install_ui)
    except GLib.Error as error:
        raise Failure("the install window text is damaged: " + error.message)
    get = builder.get_object
    window = get("InstallWindow")
    style = get("Style")
    if window is None or style is None:
        raise Failure("the install window text is damaged")

    css = Gtk.CssProvider()
    css.load_from_data(style.get_text(style.get_start_iter(), style.get_end_iter(), False).encode("utf-8"))
    Gtk.StyleContext.add_provider_for_screen(window.get_screen(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    visual = window.get_screen().get_rgba_visual()
    if visual is not None and window.get_screen().is_composited():
        window.set_visual(visual)
    else:
        # Without a compositor the corners cannot be see-through: the frame is drawn square instead.
        window.get_style_context().add_class("opaque")

    failures = []
    outcome = {"install": False}

    def guarded(handler):
        # Exceptions raised inside signal handlers would be printed and swallowed by the bindings.
        def run(*args):
            try:
                return handler(*args)
            except BaseException as error:
                failures.append(error)
                Gtk.main_quit()
                return True

        return run

    stack, overview, reader = get("Stack"), get("Overview"), get("Reader")
    agree, install, desktop = get("Agree"), get("Install"), get("Desktop")
    doc_text, doc_title, back, terms = get("DocText"), get("DocTitle"), get("Back"), get("Terms")

    get("PathText").set_text(inputs.install_folder_text)
    get("Build").set_text("Версия " + (inputs.source_version or ""))
    desktop.set_active(want_desktop)
    if repair:
        get("Heading").set_text("Восстановление лаунчера")
        install.set_label("Восстановить и запустить")

    display = window.get_display()
    monitor = display.get_primary_monitor() or display.get_monitor(0)
    if monitor is not None:
        area = monitor.get_workarea()
        geometry = Gdk.Geometry()
        geometry.max_width = area.width
        geometry.max_height = area.height
        window.set_geometry_hints(None, geometry, Gdk.WindowHints.MAX_SIZE)
    else:
        area = None

    def reader_open():
        return stack.get_visible_child() is reader

    def open_document(text):
        title, _, rest = text.partition("\n")
        doc_title.set_text(title.strip())
        doc_text.get_buffer().set_text(rest.strip())
        stack.set_visible_child(reader)
        doc_text.get_buffer().place_cursor(doc_text.get_buffer().get_start_iter())
        get("DocScroll").get_vadjustment().set_value(0)
        back.grab_focus()

    def close_document(*_):
        stack.set_visible_child(overview)
        terms.grab_focus()

    def finish(install_chosen):
        outcome["install"] = install_chosen
        Gtk.main_quit()

    get("Terms").connect("clicked", guarded(lambda *_: open_document(inputs.terms)))
    get("Privacy").connect("clicked", guarded(lambda *_: open_document(inputs.privacy)))
    get("Rights").connect("clicked", guarded(lambda *_: open_document(inputs.rights)))
    back.connect("clicked", guarded(close_document))
    get("Cancel").connect("clicked", guarded(lambda *_: finish(False)))
    install.connect("clicked", guarded(lambda *_: finish(True)))
    agree.connect("toggled", guarded(lambda *_: install.set_sensitive(agree.get_active())))
    install.set_sensitive(agree.get_active())

    def on_key(_widget, event):
        if event.keyval == Gdk.KEY_Escape:
            if reader_open():
                close_document()
            else:
                finish(False)
            return True
        if event.keyval in (Gdk.KEY_Return, Gdk.KEY_KP_Enter, Gdk.KEY_ISO_Enter):
            focus = window.get_focus()
            if isinstance(focus, Gtk.Button) and not isinstance(focus, Gtk.ToggleButton):
                return False
            if reader_open():
                return True
            # Enter is the install button's; while it is disabled it does nothing, never a focused box's toggle.
            if install.get_sensitive():
                install.clicked()
            return True
        return False

    def on_press(_widget, event):
        if event.button == 1 and event.type == Gdk.EventType.BUTTON_PRESS:
            window.begin_move_drag(event.button, int(event.x_root), int(event.y_root), event.time)
            return True
        return False

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    def draw_icon(name):
        image, picture = get(name), get(name + "Picture")
        svg = picture.get_text(picture.get_start_iter(), picture.get_end_iter(), False)
        if "currentColor" in svg:
            # Link icons take the colour of their button's text, which changes while the pointer is over it.
            colour = image.get_parent().get_children()[-1].get_style_context().get_color(
                image.get_parent().get_children()[-1].get_state_flags())
            svg = svg.replace("currentColor", "#%02X%02X%02X" % tuple(round(c * 255) for c in (
                colour.red, colour.green, colour.blue)))
        loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
        loader.write(svg.encode("utf-8"))
        loader.close()
        image.set_from_pixbuf(loader.get_pixbuf())

    for name in ("DownloadIcon", "WarningIcon", "FolderIcon", "TermsIcon", "PrivacyIcon", "RightsIcon"):
        draw_icon(name)
    for button_name, icon_name in (("Terms", "TermsIcon"), ("Privacy", "PrivacyIcon"), ("Rights", "RightsIcon")):
        get(button_name).connect("state-flags-changed", guarded(lambda *_a, n=icon_name: draw_icon(n)))

    hand = Gdk.Cursor.new_from_name(window.get_display(), "pointer")

    def hover(widget, entering):
        gdk_window = window.get_window()
        if gdk_window is not None:
            gdk_window.set_cursor(hand if entering and widget.get_sensitive() else None)
        return False

    for name in ("Terms", "Privacy", "Rights", "Back", "Cancel", "Install", "Desktop", "Agree"):
        widget = get(name)
        widget.connect("enter-notify-event", guarded(lambda w, _e: hover(w, True)))
        widget.connect("leave-notify-event", guarded(lambda w, _e: hover(w, False)))

    window.connect("key-press-event", guarded(on_key))
    window.connect("button-press-event", guarded(on_press))
    window.connect("delete-event", guarded(lambda *_: finish(False) or True))
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    window.show_all()
    # A scrolled view reports its content's height as if every wrapped line were one word wide: the details get
    # the height of their content at the window's width, and scroll when the work area is shorter, so the buttons
    # stay on screen.
    details, content = get("Details"), get("DetailsContent")
    width = content.get_size_request()[0]
    needed = content.get_preferred_height_for_width(width)[1]
    frame = window.get_child()
    details.set_min_content_height(1)
    others = frame.get_preferred_height_for_width(frame.get_size_request()[0])[0] - 1
    if area is not None:
        needed = max(80, min(needed, area.height - others))
    details.set_min_content_height(needed)
    details.set_max_content_height(needed)
    if area is not None:
        size = window.get_preferred_size()[1]
        window.move(area.x + max(0, (area.width - size.width) // 2), area.y + max(0, (area.height - size.height) // 2))
    reader.set_visible(True)
    stack.set_visible_child(overview)
    window.present()
    agree.grab_focus()
    Gtk.main()
    if failures:
        raise Failure("the install window failed: " + repr(failures[0]))
    chosen_desktop = desktop.get_active()
    accepted = agree.get_active()
    window.destroy()
    while Gtk.events_pending():
        Gtk.main_iteration()
    return outcome["install"] and accepted, chosen_desktop


# ---------------------------------------------------------------------------------------------------------------
# The steps


class Inputs:
    def __init__(self):
        local = env_text("LOCALAPPDATA")
        source = env_text("KORVEL_SOURCE")
        if not local or not source:
            raise Failure("LOCALAPPDATA and KORVEL_SOURCE are needed")
        self.drives = DriveMap()
        self.local = local
        self.source = self.drives.to_host(source)
        self.setup = env_text("KORVEL_SETUP")
        self.runtime = env_text("KORVEL_RUNTIME") or ""
        self.install_ui = env_text("KORVEL_INSTALL_UI") or ""
        # The texts are bytes in the environment: the acceptance hash covers exactly those bytes.
        self.terms_bytes = env_raw("KORVEL_TERMS") or b""
        self.terms = self.terms_bytes.decode("utf-8", "replace")
        self.privacy = (env_raw("KORVEL_PRIVACY") or b"").decode("utf-8", "replace")
        self.rights = (env_raw("KORVEL_RIGHTS") or b"").decode("utf-8", "replace")
        self.remove = env_text("KORVEL_REMOVE")
        self.source_version = product_version(self.source)
        self.install_folder_text = ""


def local_path(inputs, *names):
    return inputs.drives.to_host(inputs.local + "\\" + "\\".join(names))


def canonical_install_folder(inputs):
    """The install folder as the launcher sees itself through /proc/self/exe: its parents free of links."""
    folder = local_path(inputs, *INSTALL_TAIL.split("\\"))
    parent = os.path.realpath(os.path.dirname(folder))
    return parent + b"/" + os.path.basename(folder)


def open_install_folder(path):
    """The install folder as one object: opened without following a link, every later step works relative to this
    descriptor, so a folder swapped for a link after the check is never worked in or through. None when missing."""
    try:
        return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as error:
        if error.errno in (errno.ELOOP, errno.ENOTDIR):
            raise Failure("Invalid install folder")
        raise


def program_info(folder_fd):
    """The installed copy's own status (a link is not followed); None when it is missing."""
    if folder_fd is None:
        return None
    try:
        return os.stat(PROGRAM_NAME, dir_fd=folder_fd, follow_symlinks=False)
    except FileNotFoundError:
        return None


def is_installed_copy(source, folder_fd):
    info = program_info(folder_fd)
    if info is None or not stat.S_ISREG(info.st_mode):
        return False
    try:
        own = os.stat(source)
    except OSError:
        return False
    return own.st_dev == info.st_dev and own.st_ino == info.st_ino


def still_at_its_path(path, folder_fd):
    """The path still names the folder the descriptor holds, so what is registered is where the program went."""
    info = lstat_or_none(path)
    held = os.fstat(folder_fd)
    return info is not None and stat.S_ISDIR(info.st_mode) and (info.st_dev, info.st_ino) == (held.st_dev, held.st_ino)


def quoted(path_text, tail):
    return '"' + path_text + '" ' + tail


def open_pidfd(pid_text):
    if pid_text is None or pid_text == "":
        return None
    if not re.fullmatch(r"[0-9]{1,10}", pid_text, re.ASCII):
        raise Failure("KORVEL_REMOVE is no process id")
    try:
        return os.pidfd_open(int(pid_text))
    except ProcessLookupError:
        return -1


def wait_for_process(pidfd, pid_text, installed):
    """Waits until the launcher that asked for the uninstall has ended. A pid that already names another program
    counts as ended, so a reused pid cannot make the wait last forever."""
    if pidfd is None or pidfd < 0:
        return
    try:
        exe = "/proc/%s/exe" % pid_text
        try:
            same = same_file(exe, installed)
        except OSError:
            same = False
        poller = select.poll()
        poller.register(pidfd, select.POLLIN)
        if poller.poll(0):
            return
        if not same:
            return
        while not poller.poll(1000):
            pass
    finally:
        os.close(pidfd)


def uninstall(inputs, pidfd, folder_fd, installed, installed_text, folder, registered, want_desktop, shortcuts):
    # No entry at all is an uninstall cut short after it removed the entry: the installed copy finishes it.
    if not is_installed_copy(inputs.source, folder_fd) or registered not in (installed_text, None):
        raise Failure("Wrong installation")
    before = digest_of(PROGRAM_NAME, folder_fd)
    wait_for_process(pidfd, inputs.remove, installed)
    if digest_of(PROGRAM_NAME, folder_fd) != before:
        raise Failure("Installation changed")
    # What starts the program goes before the program itself: a run cut at any step leaves the installed copy in
    # place, and its "--uninstall" does the rest.
    registry = Registry(inputs.drives)
    autostart = quoted(installed_text, "--tray")

    def change(doc):
        changed = False
        if run_command(doc) == autostart:
            changed = delete_value(doc, RUN_KEY, RUN_VALUE)
        return drop_key_tree(doc, UNINSTALL_KEY) or changed

    registry.modify(change)
    if want_desktop:
        unlink_quietly(shortcuts["desktop"])
    if points_to(shortcuts["menu"], installed):
        os.unlink(shortcuts["menu"])
    remove_icons()
    os.unlink(PROGRAM_NAME, dir_fd=folder_fd)
    try:
        os.rmdir(folder)
    except OSError:
        pass


def remove_leftover_copies(folder_fd):
    """Copies a killed run left on their way into place: held by no running script, made before this one began."""
    try:
        names = os.listdir(folder_fd)
    except OSError:
        return
    for name in names:
        if not COPY_PATTERN.match(os.fsencode(name)):
            continue
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=folder_fd)
        except OSError:
            continue
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode) or info.st_ctime_ns >= STARTED_NS:
                continue
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            now = os.stat(name, dir_fd=folder_fd, follow_symlinks=False)
            if (now.st_dev, now.st_ino) == (info.st_dev, info.st_ino):
                os.unlink(name, dir_fd=folder_fd)
        except OSError:
            pass
        finally:
            os.close(fd)


def copy_program(source, folder_fd):
    temporary = ".Korvel-Launcher.exe." + secrets.token_hex(8) + ".new"
    try:
        source_fd, _ = open_regular(source)
        hasher = hashlib.sha256()
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=folder_fd)
            try:
                # Held while it is written, so another run never takes it for a killed one's.
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                while True:
                    chunk = os.read(source_fd, 1 << 20)
                    if not chunk:
                        break
                    hasher.update(chunk)
                    write_all(fd, chunk)
                os.fsync(fd)
                os.fchmod(fd, 0o755)
                if digest_of(temporary, folder_fd) != hasher.hexdigest():
                    raise Failure("Copy failed")
                # One rename: the running installed copy is never written in place, and a kill leaves either program
                # whole.
                os.rename(temporary, PROGRAM_NAME, src_dir_fd=folder_fd, dst_dir_fd=folder_fd)
                os.fsync(folder_fd)
            finally:
                os.close(fd)
        finally:
            os.close(source_fd)
    finally:
        try:
            os.unlink(temporary, dir_fd=folder_fd)
        except OSError:
            pass


def install_file(inputs, folder_fd, installed_text, registered):
    remove_leftover_copies(folder_fd)
    info = program_info(folder_fd)
    if info is not None:
        foreign = registered != installed_text or not stat.S_ISREG(info.st_mode)
        # A copy identical to the source is this very program placed by a run that ended before registering it.
        if foreign and (
            not stat.S_ISREG(info.st_mode) or digest_of(PROGRAM_NAME, folder_fd) != digest_of(inputs.source)
        ):
            raise Failure("Unmanaged target")
    if info is None:
        copy_program(inputs.source, folder_fd)
        return
    installed_version = version_number(product_version(PROGRAM_NAME, folder_fd))
    source_version = version_number(inputs.source_version)
    if installed_version is None or (source_version is not None and source_version > installed_version):
        copy_program(inputs.source, folder_fd)
    elif source_version == installed_version and digest_of(PROGRAM_NAME, folder_fd) != digest_of(inputs.source):
        copy_program(inputs.source, folder_fd)


def icon_files():
    """(path below the hicolor folder, base64 picture) of each icon file the carried text holds."""
    files = []
    for tail, picture in (("scalable/apps/%s.svg", ICON_SVG_BASE64), ("48x48/apps/%s.png", ICON_PNG48_BASE64)):
        if picture:
            files.append(((tail % ICON_NAME).encode("ascii"), picture))
    return files


def icon_folder():
    return xdg_data_home() + b"/icons/hicolor"


def install_icons():
    base = icon_folder()
    for tail, picture in icon_files():
        path = base + b"/" + tail
        make_folders(os.path.dirname(path), 0o755)
        replace_file(path, binascii.a2b_base64(picture), 0o644)


def remove_icons():
    base = icon_folder()
    for tail, _ in icon_files():
        unlink_quietly(base + b"/" + tail)


def record_acceptance(inputs, version):
    folder = local_path(inputs, "Korvel Launcher", "Agreements")
    make_folders(folder)
    record = {
        "sha256": hashlib.sha256(inputs.terms_bytes.replace(b"\r", b"")).hexdigest(),
        "version": version or "",
        "acceptedAt": int(time.time()),
    }
    replace_file(folder + b"/terms-v1.json", json.dumps(record, separators=(",", ":")).encode("utf-8"), 0o600)


def prune_backups(inputs, installed_version):
    if installed_version is None:
        return
    folder = local_path(inputs, "OstrelKorvel", "Backups")
    info = lstat_or_none(folder)
    if info is None or not stat.S_ISDIR(info.st_mode):
        return
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        try:
            match = BACKUP_PATTERN.match(name.decode("utf-8"))
        except UnicodeDecodeError:
            continue
        if not match:
            continue
        path = folder + b"/" + name
        entry = lstat_or_none(path)
        if entry is None or not stat.S_ISREG(entry.st_mode):
            continue
        fields = version_fields(path)
        if fields is None or fields.get("ProductName") != "Korvel Launcher":
            continue
        version_text = (fields.get("ProductVersion") or "").split("+", 1)[0]
        if version_text != match.group(1):
            continue
        backup_version = version_number(version_text)
        if backup_version is None or not backup_version < installed_version:
            continue
        unlink_quietly(path)


def runtime_id(folder):
    core = digest_of(folder + b"/" + CORE_COMPONENT).upper()
    webview = digest_of(folder + b"/" + WEBVIEW_COMPONENT).upper()
    return core[:24] + webview[:12]


def prune_runtime_folders(inputs):
    for parent_name in ("Korvel Launcher", "OstrelKorvel"):
        parent = local_path(inputs, parent_name, "Runtime")
        info = lstat_or_none(parent)
        if info is None or not stat.S_ISDIR(info.st_mode):
            continue
        try:
            names = os.listdir(parent)
        except OSError:
            continue
        folders = []
        for name in names:
            text = name.decode("utf-8", "replace")
            if not RUNTIME_PATTERN.match(text) or text.upper() == inputs.runtime.upper():
                continue
            entry = lstat_or_none(parent + b"/" + name)
            if entry is not None and stat.S_ISDIR(entry.st_mode):
                folders.append((entry.st_mtime_ns, name))
        folders.sort(reverse=True)
        for _, name in folders[1:]:
            candidate = parent + b"/" + name
            try:
                entries = os.listdir(candidate)
                if sorted(entries) != sorted([CORE_COMPONENT, WEBVIEW_COMPONENT]):
                    continue
                if not all(stat.S_ISREG(os.lstat(candidate + b"/" + e).st_mode) for e in entries):
                    continue
                if runtime_id(candidate) != name.decode("ascii").upper():
                    continue
                os.unlink(candidate + b"/" + CORE_COMPONENT)
                os.unlink(candidate + b"/" + WEBVIEW_COMPONENT)
                os.rmdir(candidate)
            except (OSError, Failure, UnicodeDecodeError):
                continue


def run():
    # Opened before anything else, so the launcher that asked for the uninstall cannot end unseen.
    pidfd = open_pidfd(env_text("KORVEL_REMOVE"))
    inputs = Inputs()

    raw_folder = local_path(inputs, *INSTALL_TAIL.split("\\"))
    folder_fd = open_install_folder(raw_folder)
    folder = canonical_install_folder(inputs)
    installed = folder + b"/" + PROGRAM_NAME.encode("ascii")
    installed_text = inputs.drives.from_host(installed)
    folder_text = inputs.drives.from_host(folder)
    inputs.install_folder_text = folder.decode("utf-8")

    registry = Registry(inputs.drives)
    registered = registry.read(lambda doc: string_of(read_value(doc, UNINSTALL_KEY, "DisplayIcon")))
    source_is_installed = is_installed_copy(inputs.source, folder_fd)
    applications = xdg_data_home() + b"/applications"
    shortcuts = {
        "menu": applications + b"/" + SHORTCUT_NAME.encode("utf-8"),
        "old": applications + b"/" + OLD_SHORTCUT_NAME.encode("utf-8"),
        "desktop": desktop_folder() + b"/" + SHORTCUT_NAME.encode("utf-8"),
    }
    interactive = inputs.setup == "interactive" and not source_is_installed
    want_desktop = points_to(shortcuts["desktop"], installed)

    if interactive:
        chosen, want_desktop = show_window(inputs, registered == installed_text, want_desktop)
        if not chosen or not inputs.terms_bytes:
            return EXIT_CANCELLED

    if inputs.remove:
        uninstall(inputs, pidfd, folder_fd, installed, installed_text, folder, registered, want_desktop, shortcuts)
        return EXIT_DONE

    if folder_fd is None:
        make_folders(os.path.dirname(raw_folder))
        try:
            os.mkdir(raw_folder, 0o755)
        except FileExistsError:
            pass
        folder_fd = open_install_folder(raw_folder)
        if folder_fd is None:
            raise Failure("Invalid install folder")

    if not source_is_installed:
        install_file(inputs, folder_fd, installed_text, registered)

    version_text = product_version(PROGRAM_NAME, folder_fd)
    if not still_at_its_path(raw_folder, folder_fd):
        raise Failure("Invalid install folder")

    def register(doc):
        drop_key_tree(doc, UNINSTALL_KEY)
        create_key(doc, UNINSTALL_KEY)
        for name, data in (
            ("DisplayName", DISPLAY_NAME),
            ("DisplayIcon", installed_text),
            ("DisplayVersion", version_text or ""),
            ("InstallLocation", folder_text),
            ("UninstallString", quoted(installed_text, "--uninstall")),
        ):
            set_value(doc, UNINSTALL_KEY, name, {"type": "REG_SZ", "data": data})
        return True

    registry.modify(register)

    install_icons()
    make_folders(applications)
    save_shortcut(shortcuts["menu"], installed, 0o644)

    if interactive:
        desktop = shortcuts["desktop"]
        try:
            if want_desktop and (points_to(desktop, installed) or lstat_or_none(desktop) is None):
                make_folders(os.path.dirname(desktop), 0o755)
                save_shortcut(desktop, installed, 0o755)
            elif not want_desktop and points_to(desktop, installed):
                os.unlink(desktop)
        except OSError:
            pass  # the desktop shortcut is a convenience; it never fails the install

    if points_to(shortcuts["old"], inputs.source):
        os.unlink(shortcuts["old"])

    source_text = inputs.drives.from_host(inputs.source)

    def move_autostart(doc):
        value = read_value(doc, RUN_KEY, RUN_VALUE)
        if string_of(value) != quoted(source_text, "--tray"):
            return False
        set_value(doc, RUN_KEY, RUN_VALUE, {"type": value["type"], "data": quoted(installed_text, "--tray")})
        return True

    registry.modify(move_autostart)

    if interactive:
        record_acceptance(inputs, version_text)

    prune_backups(inputs, version_number(version_text))
    prune_runtime_folders(inputs)
    return EXIT_DONE


def main():
    try:
        code = run()
    except Failure as error:
        sys.stderr.write("Korvel Launcher install: %s\n" % error)
        code = EXIT_FAILED
    except Exception as error:
        sys.stderr.write("Korvel Launcher install: %s: %s\n" % (type(error).__name__, error))
        code = EXIT_FAILED
    sys.stdout.flush()
    os._exit(code)


if __name__ == "__main__":
    main()
