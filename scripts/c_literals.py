"""C string literals for the generators of committed tables."""


def cstr(data):
    """A C string literal of the bytes; octal escapes never swallow a digit,
    and "?" is escaped so that no trigraph can form."""
    out = []
    for b in data:
        c = chr(b)
        if c in '"\\?':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'
