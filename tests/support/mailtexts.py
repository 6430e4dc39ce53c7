"""What the end-to-end and hostile runners share: the program's fixed texts
and the builders of input and expected output."""

DELIM = (b"=" * 20
         + b"KeyABCabc0123456789XYZxyz-Mailer-MailBox-Delmit-Line-Do-Not-Edit-JustSystem"
         + b"=" * 20)

NO_DATA = b"no data!\n"
NOT_MBOX = b"maybe not unix mbox format file!\n"
INVALID_OPTION = b"invalid option\n"
PARAM_ERROR = b"command line paramater error!\n"
OUT_DIR_FAILED = b"temporary directory open failed\n"

SEP1 = b"From a Wed Oct 13 14:23:52 2003"
SEP2 = b"From b Thu Oct 14 09:05:00 2003"
SEP3 = b"From c Fri Oct 15 23:59:59 2004"
S1 = b"Subject: one"
S2 = b"Subject: two"
S3 = b"Subject: three"


def lf(*lines):
    """Input text: each line followed by LF."""
    return b"".join(line + b"\n" for line in lines)


def crlf(*lines):
    """Expected output text: each line followed by CR LF."""
    return b"".join(line + b"\r\n" for line in lines)


def pattern(n):
    """n bytes without LF, CR, NUL, 0x1A, blanks or colons, so nothing in it is
    a line end or a separator, and a lost or doubled 255-byte piece shows."""
    alphabet = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return (alphabet * (n // len(alphabet) + 1))[:n]


# The worked example: ten input lines, eight output lines.
WORKED_IN = lf(SEP1, S1, b"", b"body one", b"", SEP2, S2, b"", b"body two", b"")
WORKED_OUT = crlf(DELIM, S1, b"", b"body one", DELIM, S2, b"", b"body two")


def skipped_note(input_name, lines):
    """The note a conversion writes for lines before the first message."""
    if not lines:
        return b""
    return b"%s: %d line%s before the first message skipped\n" % (
        input_name, lines, b"" if lines == 1 else b"s")
