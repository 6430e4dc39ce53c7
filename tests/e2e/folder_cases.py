"""End-to-end cases for mail folders (MH and Maildir directories given as the
input), run by run_e2e.py with its other cases.

Names with ':' exist only on POSIX; a Maildir copied to Windows carries '!'
or ';' in their place, and those rows run under wine too.
"""

from run_e2e import (DELIM, SUMMARY, JA_MESSAGE_1, JA_MESSAGE_2, LOAD_FAILED, NO_DATA, arg_path, case, crlf,
                     e_step, euc, lf, pattern, out_path, sjis, step)

POSIX = ("posix",)
WINDOWS = ("windows",)

ENVELOPE = b"From alice@example.com Wed Oct 13 14:23:52 2003"
DATED_FROM_BODY = b"From the start Thu Oct 14 09:05:00 2003 we knew"


def msg(subject, *body):
    """A message file: one header, an empty line, the body lines."""
    return lf(b"Subject: " + subject, b"", *body)


def shuriken(subject, *body):
    """The same message in the output, after its delimiter line."""
    return crlf(DELIM, b"Subject: " + subject, b"", *body)


def messages(*subjects):
    return b"".join(shuriken(s, b"body " + s) for s in subjects)


def files_of(folder, names):
    """{folder/name: message} with each message's subject the name's last
    part, so the output shows the order."""
    return {folder + "/" + name: msg(label, b"body " + label) for name, label in names}


def folder_convert(name, arg, expected, out_name, platforms=("posix", "windows"), cwd=".", stdout=SUMMARY,
                   stderr=b"", **setup):
    return case(name, [step([arg], out=expected, out_name=out_name, cwd=cwd, stdout=stdout, stderr=stderr)],
                platforms=platforms, **setup)


def envelope_note(folder, n):
    """The note for first lines dropped as envelopes."""
    return b"%s: %d envelope line%s dropped (a first line that was a separator)\n" % (
        folder.encode(), n, b"" if n == 1 else b"s")


def folder_reject(name, args, stderr, platforms=("posix", "windows"), **setup):
    return case(name, [step(args, stderr=stderr, status="fail")], platforms=platforms, **setup)


MH_NAMES = [("1", b"1"), ("2", b"2"), ("9", b"9"), ("10", b"10"), ("100", b"100")]
MH_OTHERS = {"mh/.mh_sequences": b"unseen: 1-100\n", "mh/,12": msg(b"deleted"),
             "mh/10~": msg(b"editor backup"), "mh/3.orig": msg(b"backup"),
             "mh/sub/4": msg(b"subfolder message"), "mh/#5": msg(b"emacs autosave")}

MAILDIR_DIRS = ["md/cur", "md/new", "md/tmp"]


def maildir_names(separator):
    """Maildir files (in delivery order) with the info after separator."""
    return [("cur/999999999.M1P1.host%s2,S" % separator, b"first"),
            ("new/1000000000.M1P1.host", b"second"),
            ("cur/1000000000.M2P1.host%s2,RS" % separator, b"third"),
            ("new/1000000000.M2P1.host2", b"fourth"),
            ("cur/1000000001.M1P1.host%s2," % separator, b"fifth"),
            ("new/no-delivery-time", b"sixth")]


MAILDIR_OTHERS = {"md/tmp/1000000002.M1P1.host": msg(b"still being delivered"),
                  "md/cur/.1000000000.swp": msg(b"dot file"),
                  "md/new/.keep": b"",
                  "md/dovecot-uidlist": b"3 V1 N1\n",
                  "md/maildirfolder": b""}


def ordering_cases():
    cases = [
        folder_convert("folder_mh_in_numeric_order_others_left_alone", "mh",
                       messages(b"1", b"2", b"9", b"10", b"100"), "mh_$$$",
                       files=dict(files_of("mh", reversed(MH_NAMES)), **MH_OTHERS)),
        folder_convert("folder_mh_with_trailing_separator", "mh/",
                       messages(b"1", b"2", b"9", b"10", b"100"), "mh_$$$", files=files_of("mh", MH_NAMES)),
    ]
    for label, separator, platforms in [("colon", ":", POSIX), ("bang", "!", ("posix", "windows")),
                                        ("semicolon", ";", ("posix", "windows"))]:
        names = maildir_names(separator)
        cases.append(folder_convert(
            "folder_maildir_in_delivery_order_info_after_" + label, "md",
            messages(*[label for _, label in names]), "md_$$$",
            files=dict(files_of("md", names), **MAILDIR_OTHERS), dirs=MAILDIR_DIRS, platforms=platforms))
    return cases


def framing_cases():
    return [
        folder_convert("folder_message_without_final_line_end_gets_one", "mh",
                       shuriken(b"a", b"no line end") + shuriken(b"b", b"next"), "mh_$$$",
                       files={"mh/1": lf(b"Subject: a", b"") + b"no line end", "mh/2": msg(b"b", b"next")}),
        folder_convert("folder_first_line_envelope_dropped_from_body_lines_kept", "mh",
                       shuriken(b"a", DATED_FROM_BODY, b">" + ENVELOPE, b"From nobody")
                       + crlf(DELIM, b"From nobody", b"Subject: b"), "mh_$$$",
                       files={"mh/1": lf(ENVELOPE) + msg(b"a", DATED_FROM_BODY, b">" + ENVELOPE, b"From nobody"),
                              "mh/2": lf(b"From nobody", b"Subject: b")},
                       stderr=envelope_note("mh", 1)),
        folder_convert("folder_crs_and_eof_bytes_dropped_nuls_kept", "mh",
                       shuriken(b"a", b"bo\0dy", b"\0") + shuriken(b"b", b"png"), "mh_$$$",
                       files={"mh/1": b"Subject: a\r\n\r\nbo\0d\x1ay\r\n\0\r\n",
                              "mh/2": b"Subject: b\r\r\n\r\npng\x1a"}),
        folder_convert("folder_empty_files_skipped", "mh", messages(b"3"), "mh_$$$",
                       files={"mh/1": b"", "mh/2": b"\r\x1a", "mh/3": msg(b"3", b"body 3")},
                       stdout=[out_path("mh_$$$"), b": 1 message, 2 empty files skipped\n"]),
        folder_convert("folder_one_empty_file_skipped_in_the_singular", "mh", messages(b"3"), "mh_$$$",
                       files={"mh/1": b"", "mh/3": msg(b"3", b"body 3")},
                       stdout=[out_path("mh_$$$"), b": 1 message, 1 empty file skipped\n"]),
        folder_convert("folder_long_lines_and_trailing_empty_lines_kept", "mh",
                       shuriken(b"a", pattern(70000), b"", b"") + shuriken(b"b", pattern(300)), "mh_$$$",
                       files={"mh/1": msg(b"a", pattern(70000), b"", b""), "mh/2": msg(b"b") + pattern(300)}),
    ]


def naming_cases():
    two = messages(b"1", b"2")
    files = files_of("Mail/inbox", [("1", b"1"), ("2", b"2")])
    cases = [
        folder_convert("folder_output_named_after_the_folder", "Mail/inbox", two, "inbox_$$$", files=files),
        folder_convert("folder_output_name_ignores_trailing_separators", "Mail/inbox//", two, "inbox_$$$",
                       files=files),
        folder_convert("folder_output_name_keeps_dots_in_folder_name", "Mail/my.folder", messages(b"1"),
                       "my.folder_$$$", files=files_of("Mail/my.folder", [("1", b"1")])),
        folder_convert("folder_dot_is_named_after_the_current_directory", ".", two, "inbox_$$$",
                       cwd="Mail/inbox", files=files),
        folder_convert("folder_dotdot_is_named_after_the_parent", "..", two, "inbox_$$$",
                       cwd="Mail/inbox/sub", files=files, dirs=["Mail/inbox/sub"]),
        folder_convert("folder_windows_backslashes", "Mail\\inbox\\", two, "inbox_$$$", files=files,
                       platforms=WINDOWS),
        # ソ is 83 5C in Shift-JIS: its second byte is no separator.
        folder_convert("folder_windows_name_ending_in_5c_second_byte", "Mail\\ソ\\", messages(b"1"), "ソ_$$$",
                       files=files_of("Mail/ソ", [("1", b"1")]), platforms=WINDOWS),
    ]
    return cases


def empty_folder_cases():
    return [
        # An empty directory is a folder without a message.
        folder_reject("folder_empty_directory_has_no_data", ["sub"], NO_DATA, dirs=["sub"]),
        folder_reject("folder_dot_without_messages_has_no_data", ["."], NO_DATA),
        folder_reject("folder_dotdot_without_messages_has_no_data", ["sub/.."], NO_DATA, dirs=["sub"]),
        folder_reject("folder_empty_maildir_has_no_data", ["md"], NO_DATA, dirs=MAILDIR_DIRS,
                      files={"md/tmp/1.x.host": msg(b"tmp is never read")}),
        folder_reject("folder_of_empty_files_has_no_data", ["mh"], NO_DATA,
                      files={"mh/1": b"", "mh/2": b"\r\r", "mh/.mh_sequences": b"cur: 1\n"}),
        case("folder_empty_with_prepass_has_no_data",
             [e_step(["-e", "sub"], stderr=NO_DATA, status="fail")], dirs=["sub"], needs_lib=True),
        case("folder_no_data_keeps_an_older_output",
             [step(["mh"], stderr=NO_DATA, status="fail")],
             files={"mh/1": b"", "quillet_out/mh_$$$": b"older output\r\n"}),
    ]


def failure_cases():
    read_failed = [b"file read failed. mh/2\n"]
    return [
        # A dangling link is a message that is gone when it is read.
        folder_reject("folder_vanished_mh_message_names_it", ["mh"], b"file open failed. mh/2\n",
                      files={"mh/1": msg(b"1"), "mh/3": msg(b"3")}, links={"mh/2": "gone"}, platforms=POSIX),
        folder_reject("folder_vanished_maildir_message_names_it", ["md"],
                      b"file open failed. md/new/2.M1.host\n", dirs=MAILDIR_DIRS,
                      files={"md/new/1.M1.host": msg(b"1")}, links={"md/new/2.M1.host": "gone"},
                      platforms=POSIX),
        folder_reject("folder_message_that_cannot_be_opened_is_a_read_failure", ["mh"], read_failed[0],
                      files={"mh/1": msg(b"1")}, links={"mh/2": "2"}, platforms=POSIX),
        # Reading /proc/self/mem from its start fails with an I/O error.
        folder_reject("folder_read_error_part_way_names_the_message", ["mh"], read_failed[0],
                      files={"mh/1": msg(b"1")}, links={"mh/2": "/proc/self/mem"}, platforms=POSIX),
        case("folder_write_error_leaves_no_output",
             [step(["mh"], status="fail", file_size_limit=1000,
                   stderr=[b"file write failed. ", out_path("mh_$$$"), b"\n"])],
             files={"mh/1": msg(b"1", pattern(5000))}, platforms=POSIX),
        folder_reject("folder_prepass_library_missing", ["-e", "mh"], LOAD_FAILED, files={"mh/1": msg(b"1")}),
    ]


def ja_message(lines, line_end=b"\n"):
    return lf(*map(euc, lines)).replace(b"\n", line_end)


def prepass_cases():
    long_euc = b"x" * 254 + euc("漢字") * 100
    long_sjis = b"x" * 254 + sjis("漢字") * 100
    return [
        case("folder_prepass_converts_each_message",
             [e_step(["-e", "mh"], out_name="mh_$$$",
                     out=crlf(DELIM, *map(sjis, JA_MESSAGE_1)) + crlf(DELIM, *map(sjis, JA_MESSAGE_2))
                     + crlf(DELIM, S_JA, b"", long_sjis, b"end"))],
             files={"mh/1": ja_message(JA_MESSAGE_1), "mh/2": ja_message(JA_MESSAGE_2, b"\r\n"),
                    "mh/3": lf(S_JA, b"", long_euc) + b"end"},
             needs_lib=True),
        case("folder_prepass_maildir_with_envelope_lines",
             [e_step(["-e", "md"], out_name="md_$$$", stderr=envelope_note("md", 2),
                     out=crlf(DELIM, *map(sjis, JA_MESSAGE_1)) + crlf(DELIM, *map(sjis, JA_MESSAGE_2)))],
             files={"md/cur/1.M1.host!2,S": lf(ENVELOPE) + ja_message(JA_MESSAGE_1),
                    "md/new/2.M1.host": lf(ENVELOPE) + ja_message(JA_MESSAGE_2)},
             dirs=MAILDIR_DIRS, needs_lib=True),
        case("folder_prepass_leaves_no_temporary_file",
             [e_step(["-e", "mh"], tmp=arg_path("tmpdir"), out_name="mh_$$$",
                     out=crlf(DELIM, *map(sjis, JA_MESSAGE_2)))],
             files={"mh/1": ja_message(JA_MESSAGE_2)}, dirs=["tmpdir"], needs_lib=True),
    ]


S_JA = b"Subject: long"


def folder_cases():
    return (ordering_cases() + framing_cases() + naming_cases() + empty_folder_cases()
            + failure_cases() + prepass_cases())
