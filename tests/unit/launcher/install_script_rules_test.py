# The install script's rules on their own: the drive map (the platform layer's table), versions, the desktop-entry
# quoting and reading, and the version note reader on hostile files.
import importlib.util
import json
import os
import struct
import tempfile
import threading
import unittest

spec = importlib.util.spec_from_file_location("install_script", os.environ["INSTALL_SCRIPT"])
script = importlib.util.module_from_spec(spec)
spec.loader.exec_module(script)


class DriveMapTable(unittest.TestCase):
    def test_follows_the_shared_table(self):
        with open(os.environ["DRIVE_PATH_CASES"], encoding="utf-8") as f:
            table = json.load(f)
        env = {k: v.encode("utf-8") for k, v in table["environment"].items()}
        data_home = script.strip_slashes(env["XDG_DATA_HOME"])
        drives = script.DriveMap(lookup=env.get, data_home=data_home)
        for windows, host in table["to_host"]:
            with self.subTest(windows=windows):
                if host is None:
                    with self.assertRaises(script.Failure):
                        drives.to_host(windows)
                else:
                    self.assertEqual(drives.to_host(windows), host.encode("utf-8"))
        for host, windows in table["from_host"]:
            self.assertEqual(drives.from_host(host.encode("utf-8")), windows)


class Versions(unittest.TestCase):
    def test_compare_as_numbers_and_refuse_what_is_no_version(self):
        self.assertGreater(script.version_number("0.8.35"), script.version_number("0.8.4"))
        self.assertLess(script.version_number("0.8"), script.version_number("0.8.0"))
        self.assertEqual(script.version_number("1.2.3.4"), (1, 2, 3, 4))
        for text in ("", "1", "1.2.3.4.5", "0.8.35+abc", "\u0660.8.4", "0.８.4", "0.8.4 ", None):
            with self.subTest(text=text):
                self.assertIsNone(script.version_number(text))

    def test_backup_names_take_ascii_digits_only(self):
        self.assertTrue(script.BACKUP_PATTERN.match("korvel-launcher.EXE.0.8.4." + "A" * 32 + ".bak"))
        self.assertFalse(script.BACKUP_PATTERN.match("Korvel-Launcher.exe.\u0660.8.4." + "a" * 32 + ".bak"))
        self.assertFalse(script.BACKUP_PATTERN.match("previous.exe.bak"))


class DesktopEntries(unittest.TestCase):
    def test_exec_quoting_reads_back_to_the_same_program(self):
        for path in ("/opt/Korvel-Launcher.exe", "/home/u/a b/100% $HOME \"q\" 'a' `b` \\ &/Мой.exe", "/x/%%"):
            with self.subTest(path=path):
                line = script.escape_entry(script.exec_argument(path))
                self.assertEqual(script.first_exec_field(script.entry_value(line)), path)

    def test_points_to_answers_false_for_foreign_oversized_unreadable_and_linked_files(self):
        program = b"/opt/k/Korvel-Launcher.exe"
        good = script.shortcut_text(program)
        with tempfile.TemporaryDirectory() as folder:
            folder = folder.encode()

            def place(name, data):
                path = folder + b"/" + name
                with open(path, "wb") as f:
                    f.write(data)
                return path

            self.assertTrue(script.points_to(place(b"good.desktop", good), program))
            self.assertFalse(script.points_to(place(b"other.desktop", good.replace(b"/opt/k", b"/opt/j")), program))
            self.assertFalse(script.points_to(place(b"group.desktop", good.replace(b"[Desktop Entry]", b"[X]")), program))
            self.assertFalse(script.points_to(place(b"big.desktop", good + b"#" * (70 * 1024)), program))
            self.assertFalse(script.points_to(place(b"bytes.desktop", good + b"\xff\xfe"), program))
            os.symlink(folder + b"/good.desktop", folder + b"/link.desktop")
            self.assertFalse(script.points_to(folder + b"/link.desktop", program))
            self.assertFalse(script.points_to(folder + b"/missing.desktop", program))
            os.mkfifo(folder + b"/pipe.desktop")
            answer = []
            worker = threading.Thread(target=lambda: answer.append(script.points_to(folder + b"/pipe.desktop", program)))
            worker.start()
            worker.join(10)
            self.assertEqual(answer, [False], "a pipe answers at once")


def elf_with_note(fields, corrupt=None):
    """A minimal ELF64 file: a section-name table and the version note section."""
    desc = b"".join(f.encode() + b"\0" for f in fields)
    note = struct.pack("<III", 7, len(desc), 1) + b"Korvel\0\0" + desc + b"\0" * (-len(desc) % 4)
    names = b"\0.shstrtab\0.note.korvel.version\0"
    body_at = 64
    note_at = body_at
    names_at = note_at + len(note)
    shoff = names_at + len(names)
    shoff += -shoff % 8
    sections = [
        struct.pack("<IIQQQQIIQQ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        struct.pack("<IIQQQQIIQQ", 1, 3, 0, 0, names_at, len(names), 0, 0, 1, 0),
        struct.pack("<IIQQQQIIQQ", 11, 7, 2, 0, note_at, len(note), 0, 0, 4, 0),
    ]
    shnum, shstrndx = 3, 1
    if corrupt == "section beyond the end":
        sections[2] = struct.pack("<IIQQQQIIQQ", 11, 7, 2, 0, 1 << 40, len(note), 0, 0, 4, 0)
    if corrupt == "huge section count":
        shnum = 0xFFFF
    if corrupt == "size past the end":
        sections[2] = struct.pack("<IIQQQQIIQQ", 11, 7, 2, 0, note_at, (1 << 64) - 1, 0, 0, 4, 0)
    if corrupt == "note descriptor too long":
        note = struct.pack("<III", 7, 1 << 30, 1) + note[12:]
    header = b"\x7fELF" + bytes([2, 1, 1]) + b"\0" * 9
    header += struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0, 0, shoff, 0, 64, 0, 0, 64, shnum, shstrndx)
    data = header + note + names
    data += b"\0" * (shoff - len(data))
    return data + b"".join(sections)


class VersionNote(unittest.TestCase):
    def read(self, data):
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            return script.version_fields(f.name.encode())

    def test_reads_the_fields_of_a_launcher_build(self):
        fields = self.read(elf_with_note(["ProductName=Korvel Launcher", "ProductVersion=0.8.35"]))
        self.assertEqual(fields, {"ProductName": "Korvel Launcher", "ProductVersion": "0.8.35"})
        self.assertIsNone(script.version_fields(os.environ["SAMPLE_ELF"].encode()), "a program without the note")

    def test_hostile_files_answer_none(self):
        good = elf_with_note(["ProductVersion=0.8.35"])
        for corrupt in ("section beyond the end", "huge section count", "size past the end",
                        "note descriptor too long"):
            with self.subTest(corrupt=corrupt):
                self.assertIsNone(self.read(elf_with_note(["ProductVersion=0.8.35"], corrupt)))
        for data in (b"", b"\x7fELF", good[:100], b"MZ" + good[2:]):
            self.assertIsNone(self.read(data))


class RegistryNames(unittest.TestCase):
    def test_fold_like_the_platform_store(self):
        self.assertEqual(script.fold_name("Software\\Korvel"), script.fold_name("SOFTWARE\\KORVEL"))
        self.assertEqual(script.fold_name("ключ ё"), script.fold_name("КЛЮЧ Ё"))
        self.assertNotEqual(script.fold_name("a"), script.fold_name("b"))



def case_bytes(row):
    return row["text"].encode("utf-8") if "text" in row else bytes.fromhex(row["hex"])


class RegistryDocuments(unittest.TestCase):
    def test_accepts_exactly_the_documents_of_the_shared_table(self):
        with open(os.environ["REGISTRY_DOCUMENT_CASES"], encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        self.assertGreater(len(cases), 40)
        with tempfile.TemporaryDirectory() as folder:
            os.environ["KORVEL_REGISTRY_DIR"] = folder
            os.environ["XDG_CONFIG_HOME"] = folder + "/config"
            registry = script.Registry(script.DriveMap(lookup=lambda name: None, data_home=folder.encode()))
            for row in cases:
                with self.subTest(name=row["name"]):
                    with open(registry.path, "wb") as f:
                        f.write(case_bytes(row))
                    try:
                        registry.read(lambda doc: None)
                        accepted = True
                    except script.DamagedHive:
                        accepted = False
                    self.assertEqual(accepted, row["accepted"])
                    if not accepted:
                        continue
                    # What the script writes back is a document it reads again.
                    registry.modify(lambda doc: script.create_key(doc, "Written\\Back") or True)
                    registry.read(lambda doc: None)

if __name__ == "__main__":
    unittest.main()
