#!/usr/bin/env python3
"""Reproducible inputs for bench/speed.py.

Every input is made from a fixed seed, so two runs with the same arguments
write the same bytes. The kinds:

  plain   an HTML page: markup, text with runs of blanks and tabs, blank
          lines, comments, PRE and SCRIPT blocks; no special tags
  tags    special tags without file access: "define", "value",
          "ifdef"/"else"/"endif", "translate" and comments, about one tag
          every 45 bytes, between lines of markup
  import  the same mix with an import of a small file every sixth line,
          written four times: for vorlane and in the syntax of GNU m4
          (with -P), gpp and htp, item for item
  real    a page as a site has it, SIZE bytes of a real manual (the Bash
          Reference Manual of Debian's bash-doc) between an imported header
          and footer, with its title from a variable and a "value" tag about
          every 1.5 KB; written as real<SIZE>.htm with head.htm and foot.htm

  bench/inputs.py KIND SIZE_BYTES FOLDER [SEED]
writes FOLDER/plain.htm, FOLDER/tags.htm, FOLDER/import.{htm,m4,gpp,htp} or
FOLDER/real<SIZE>.htm, with the included files beside them. SEED picks other bytes of the same kind
(the benchmark uses the default).
"""
import os
import random
import sys

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
         "tempor incididunt labore dolore magna aliqua enim minim veniam quis "
         "nostrud exercitation ullamco laboris nisi aliquip commodo consequat "
         "page site news archive author summer winter river table garden").split()

NAMES = 24  # variables V0..V23; U0..U3 are never defined
BODIES = 4  # texts T0..T3 that "translate" runs


def words(rnd, lo, hi, sep=" "):
    return sep.join(rnd.choice(WORDS) for _ in range(rnd.randint(lo, hi)))


def blanks(rnd):
    return rnd.choice((" ", " ", "  ", "   ", "\t", " \t "))


def plain_chunk(rnd):
    """One stretch of an ordinary page, a few KB long."""
    out = []
    out.append("<div class=\"section\">\n  <h2>  %s  </h2>\n" % words(rnd, 2, 5))
    for _ in range(rnd.randint(2, 5)):
        text = blanks(rnd).join(words(rnd, 3, 9) for _ in range(rnd.randint(3, 8)))
        out.append("<p>%s\n  %s.</p>\n" % (text, words(rnd, 4, 12)))
        if rnd.random() < 0.3:
            out.append("\n\n")
    kind = rnd.random()
    if kind < 0.25:
        out.append("<!-- %s  %s -->\n" % (words(rnd, 3, 8), words(rnd, 2, 6)))
    elif kind < 0.45:
        out.append("<pre class=\"code\">\n")
        for _ in range(rnd.randint(3, 8)):
            out.append("    %s  =  %s;\n" % (rnd.choice(WORDS), words(rnd, 1, 4, "  +  ")))
        out.append("</pre>\n")
    elif kind < 0.6:
        out.append("<script type=\"text/javascript\">\n  function %s(a,  b) {\n"
                   "    return  a  <  b ? a : b;\n  }\n</script>\n" % rnd.choice(WORDS))
    out.append("<ul>\n")
    for _ in range(rnd.randint(2, 6)):
        out.append("  <li><a href=\"/%s.htm\">%s</a>  <b>%s</b> %s</li>\n" % (
            rnd.choice(WORDS), words(rnd, 1, 3), rnd.choice(WORDS), words(rnd, 2, 6)))
    out.append("</ul>\n<table>\n")
    for _ in range(rnd.randint(1, 4)):
        out.append("  <tr><td>  %s  </td><td>\t%s\t</td></tr>\n" % (
            rnd.choice(WORDS), rnd.choice(WORDS)))
    out.append("</table>\n</div>\n")
    return "".join(out)


PAGE_HEAD = ("<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n"
             "  <title>  Bench page  </title>\n</head>\n<body>\n")
PAGE_TAIL = "</body>\n</html>\n"


def plain(size, seed=1):
    rnd = random.Random(seed)
    parts = [PAGE_HEAD]
    total = len(PAGE_HEAD)
    # A block of about 1 MB is made once and repeated: the bytes stay varied
    # within the block, and 200 MB are written in seconds.
    block = []
    block_len = 0
    while block_len < min(size, 1 << 20):
        c = plain_chunk(rnd)
        block.append(c)
        block_len += len(c)
    block = "".join(block)
    while total + len(block) <= size:
        parts.append(block)
        total += len(block)
    rest = size - total - len(PAGE_TAIL)
    if rest > 0:
        cut = block.rfind("\n", 0, rest)
        parts.append(block[:cut + 1])
    parts.append(PAGE_TAIL)
    return "".join(parts)


# The items of the tag mix in each syntax. `n` is a variable index, `w` a
# short text; each item is one line of vorlane source.
SYNTAX = {
    "htm": {
        "head": lambda: "".join(
            ["<#define V%d \"value %d\">\n" % (i, i) for i in range(NAMES)] +
            ["<#define T%d {<b><#value V%d></b> and <#value V%d>}>\n" % (i, i, i + 1)
             for i in range(BODIES)]),
        "value": lambda n, w: "<p>%s <#value V%d> %s</p>\n" % (w, n, w),
        "define": lambda n, w: "<#define V%d \"%s\">\n" % (n, w),
        "ifdef": lambda n, w: "<#ifdef %s><b>yes</b><#else><i>no</i><#endif>\n" % n,
        "translate": lambda n, w: "<li><#translate T%d></li>\n" % (n % BODIES),
        "comment": lambda n, w: "<#* \"%s\">\n" % w,
        "text": lambda n, w: "<li>%s</li>\n" % w,
        "import": lambda: "<#import \"inc.htm\">\n",
        "inc": "<span class=\"inc\"><#value V1></span>\n<#* \"small file\">\n",
    },
    "m4": {
        "head": lambda: "".join(
            ["m4_define(`V%d', `value %d')m4_dnl\n" % (i, i) for i in range(NAMES)] +
            ["m4_define(`T%d', `<b>V%d</b> and V%d')m4_dnl\n" % (i, i, i + 1)
             for i in range(BODIES)]),
        "value": lambda n, w: "<p>%s V%d %s</p>\n" % (w, n, w),
        "define": lambda n, w: "m4_define(`V%d', `%s')m4_dnl\n" % (n, w),
        "ifdef": lambda n, w: "m4_ifdef(`%s', `<b>yes</b>', `<i>no</i>')\n" % n,
        "translate": lambda n, w: "<li>T%d</li>\n" % (n % BODIES),
        "comment": lambda n, w: "m4_dnl %s\n" % w,
        "text": lambda n, w: "<li>%s</li>\n" % w,
        "import": lambda: "m4_include(`inc.m4')m4_dnl\n",
        "inc": "<span class=\"inc\">V1</span>\nm4_dnl small file\n",
    },
    "gpp": {
        "head": lambda: "".join(
            ["#define V%d value %d\n" % (i, i) for i in range(NAMES)] +
            ["#define T%d <b>V%d</b> and V%d\n" % (i, i, i + 1) for i in range(BODIES)]),
        "value": lambda n, w: "<p>%s V%d %s</p>\n" % (w, n, w),
        "define": lambda n, w: "#define V%d %s\n" % (n, w),
        "ifdef": lambda n, w: "#ifdef %s\n<b>yes</b>\n#else\n<i>no</i>\n#endif\n" % n,
        "translate": lambda n, w: "<li>T%d</li>\n" % (n % BODIES),
        "comment": lambda n, w: "#ifdef NEVER\n%s\n#endif\n" % w,
        "text": lambda n, w: "<li>%s</li>\n" % w,
        "import": lambda: "#include \"inc.gpp\"\n",
        "inc": "<span class=\"inc\">V1</span>\n#ifdef NEVER\nsmall file\n#endif\n",
    },
    "htp": {
        "head": lambda: "".join(
            ["<set V%d=\"value %d\">\n" % (i, i) for i in range(NAMES)] +
            ["<block T%d><b><use V%d></b> and <use V%d></block>\n" % (i, i, i + 1)
             for i in range(BODIES)]),
        "value": lambda n, w: "<p>%s <use V%d> %s</p>\n" % (w, n, w),
        "define": lambda n, w: "<set V%d=\"%s\">\n" % (n, w),
        "ifdef": lambda n, w: "<if %s><b>yes</b><else><i>no</i></if>\n" % n,
        "translate": lambda n, w: "<li><use T%d></li>\n" % (n % BODIES),
        "comment": lambda n, w: "<if NEVER>%s</if>\n" % w,
        "text": lambda n, w: "<li>%s</li>\n" % w,
        "import": lambda: "<file include=\"inc.htp\">\n",
        "inc": "<span class=\"inc\"><use V1></span>\n<if NEVER>small file</if>\n",
    },
}

# Lines of markup between the tag lines keep the mix at one tag in about 45
# bytes of the page (44 here; the tags inside the translated texts are not
# counted).
MIX = ("value", "value", "define", "ifdef", "translate", "comment") + ("text",) * 6


def mix_items(size, imports, seed=2):
    """The item sequence of a tag mix, as (kind, n, text) tuples, long
    enough to give about `size` bytes of vorlane source."""
    rnd = random.Random(seed)
    items = []
    total = 0
    line = 0
    # "ifdef" tests defined names and U0..U3, which never are.
    while total < size:
        line += 1
        if imports and line % 6 == 0:
            items.append(("import", 0, ""))
            total += 19
            continue
        kind = rnd.choice(MIX)
        n = rnd.randrange(NAMES)
        w = words(rnd, 1, 3)
        if kind == "ifdef":
            n = "V%d" % n if rnd.random() < 0.7 else "U%d" % (n % 4)
        items.append((kind, n, w))
        total += len(SYNTAX["htm"][kind](n, w))
    return items


def mix(items, syntax, repeat):
    """The page of `items` in `syntax`, its body written `repeat` times."""
    s = SYNTAX[syntax]
    body = "".join(s["import"]() if kind == "import" else s[kind](n, w)
                   for kind, n, w in items)
    return "".join(["<html>\n<body>\n", s["head"](), body * repeat, "</body>\n</html>\n"])


def mix_pages(size, imports, seed=2):
    """The tag mix of about `size` bytes (of vorlane source) in every syntax.
    Items for at most 1 MB are drawn and their block repeated."""
    items = mix_items(min(size, 1 << 20), imports, seed)
    block = len(mix(items, "htm", 1))
    repeat = max(1, round(size / block))
    return {syntax: mix(items, syntax, repeat) for syntax in SYNTAX}


MANUAL = "/usr/share/doc/bash/bashref.html"


def real(size, folder):
    """A page of `size` bytes of the manual's body, cut at line ends, between
    the manual's own head (imported) and a footer (imported)."""
    try:
        manual = open(MANUAL, encoding="utf-8", newline="").read()
    except OSError:
        sys.exit("%s is missing (Debian package bash-doc)" % MANUAL)
    at = manual.index("<body")
    head = manual[:at] + "<body>\n<p class=\"crumb\"><#value SITE> / <#value TITLE></p>\n"
    head = head.replace("<title>Bash Reference Manual</title>", "<title><#value TITLE></title>")
    body = manual[manual.index(">", at) + 1:]
    foot = "<hr>\n<p class=\"foot\"><#value SITE>, <#value YEAR></p>\n</body>\n</html>\n"
    defs = "".join("<#define V%d \"<!-- part %d -->\">" % (i, i) for i in range(4))
    page = ["<#define TITLE \"Bash Reference Manual\"><#define SITE \"Shell notes\">"
            "<#define YEAR \"2026\">%s\n<#import \"head.htm\">\n" % defs]
    total, pos, since = len(page[0]), 0, 0
    while total < size:
        end = body.find("\n", pos + 80) + 1
        line = body[pos:end]
        page.append(line)
        total += len(line)
        since += len(line)
        pos = end
        if since >= 1500:
            page.append("<#value V%d>\n" % (pos % 4))
            since = 0
    page.append("<#import \"foot.htm\">\n")
    write(os.path.join(folder, "real%d.htm" % size), "".join(page))
    write(os.path.join(folder, "head.htm"), head)
    write(os.path.join(folder, "foot.htm"), foot)


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main(argv):
    if len(argv) not in (4, 5) or argv[1] not in ("plain", "tags", "import", "real"):
        sys.exit(__doc__)
    kind, size, folder = argv[1], int(argv[2]), argv[3]
    seed = [int(argv[4])] if len(argv) == 5 else []  # else each kind's own
    os.makedirs(folder, exist_ok=True)
    if kind == "plain":
        write(os.path.join(folder, "plain.htm"), plain(size, *seed))
    elif kind == "real":
        real(size, folder)
    elif kind == "tags":
        write(os.path.join(folder, "tags.htm"), mix_pages(size, False, *seed)["htm"])
    else:
        for syntax, text in mix_pages(size, True, *seed).items():
            write(os.path.join(folder, "import." + syntax), text)
            write(os.path.join(folder, "inc." + syntax), SYNTAX[syntax]["inc"])


if __name__ == "__main__":
    main(sys.argv)
