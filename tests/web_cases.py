"""The end-to-end cases of tests/cases/*.txt read in Python, for the runs in a
browser: the same format as the C++ runner reads (tests/cases/README.md),
taken as valid, since that runner checks every case file first."""
import re

HEADER = re.compile(r"^(===|---) (.*)$")
# What "\\D", the case folder's absolute name, is read as until a run puts
# in its folder (no argument or name can hold a NUL byte).
FOLDER = b"\0folder\0"


def put_folder(data, folder):
    """`data` (bytes) with the case folder's name in place of "\\D"."""
    return data.replace(FOLDER, folder)


def cp866(code_point):
    if code_point < 0x80:
        return code_point
    if 0x410 <= code_point <= 0x43F:
        return code_point - 0x410 + 0x80
    if 0x440 <= code_point <= 0x44F:
        return code_point - 0x440 + 0xE0
    return {0x401: 0xF0, 0x451: 0xF1}[code_point]


def decode(raw, to_cp866=False):
    """A body's bytes: escapes and repeats applied; with `to_cp866`, the
    UTF-8 text outside escapes turned into code page 866."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "\\":
            n = raw[i + 1]
            if n == "*":
                m = re.match(r"\\\*(\d+)\{((?:\\x7[dD]|[^}\n])*)\}", raw[i:])
                out += decode(m.group(2), to_cp866) * int(m.group(1))
                i += m.end()
                continue
            if n == "x":
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"0": b"\0", "t": b"\t", "r": b"\r", "n": b"\n", "\\": b"\\", "D": FOLDER}[n]
            i += 2
            continue
        if to_cp866:
            out.append(cp866(ord(c)))
        else:
            out += c.encode("utf-8")
        i += 1
    return bytes(out)


def split_args(raw):
    """The args line: blanks split, double quotes group, escapes apply."""
    args, word, in_word, quoted, i = [], bytearray(), False, False, 0
    while i < len(raw):
        c = raw[i]
        if c == " " and not quoted:
            if in_word:
                args.append(bytes(word))
            word, in_word = bytearray(), False
            i += 1
            continue
        in_word = True
        if c == '"':
            quoted = not quoted
            i += 1
        elif c == "\\":
            j = i + (4 if raw[i + 1] == "x" else 2)
            word += decode(raw[i:j])
            i = j
        else:
            word += c.encode("utf-8")
            i += 1
    if in_word:
        args.append(bytes(word))
    return args


class Case:
    def __init__(self, stem, index, title):
        self.stem, self.index, self.title = stem, index, title
        self.args = [b"in.htm", b"out.htm"]
        self.files = {}        # name (bytes) -> bytes, written before the run
        self.expect = {}       # name -> bytes after the run (out.htm among them)
        self.absent = []       # names that must not exist after the run
        self.stdout = b""
        self.stderr = b""
        self.status = 0
        self.special = []      # sections the browser cannot give a run

    @property
    def name(self):
        words = re.sub(r"[^A-Za-z0-9_]+", "_", self.title)
        return "%s_%03d_%s" % (self.stem, self.index, words)


def read(path, stem):
    """The cases of one file, in order."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # A final line feed does not start another line, as for the native runner.
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    cases, case, section = [], None, None

    def finish():
        if case is not None and section is not None:
            apply(case, section[0], "\n".join(section[1]))

    for line in lines:
        m = HEADER.match(line)
        if not m:
            if section is not None:
                section[1].append(line)
            continue
        finish()
        section = None
        if m.group(1) == "===":
            case = Case(stem, len(cases) + 1, m.group(2))
            cases.append(case)
        else:
            section = (m.group(2), [])
    finish()
    return cases


def apply(case, header, raw):
    word, _, arg = header.partition(" ")
    name = decode(arg) if arg else b""
    if word == "args":
        case.args = split_args(raw)
    elif word == "source":
        case.files[b"in.htm"] = decode(raw)
    elif word == "file":
        case.files[name] = decode(raw)
    elif word == "output":
        case.expect[b"out.htm"] = decode(raw)
    elif word == "no":  # "no output"
        case.absent.append(b"out.htm")
    elif word == "expect":
        case.expect[name] = decode(raw)
    elif word == "absent":
        case.absent.append(name)
    elif word == "stdout":
        case.stdout = decode(raw, to_cp866=True)
    elif word == "stderr":
        case.stderr = decode(raw)
    elif word == "status":
        case.status = int(arg)
    elif word == "timeout":
        pass
    else:  # dir, link, fifo, stdin, closed, memory, terminal
        case.special.append(word)
