"""End-to-end cases for the way back, `quillet -u FILE`: a Shuriken mailbox
rewritten into an mbox (mboxrd) named <input name>.mbox in the output
directory. run_e2e.py adds tombox_cases(run_e2e module) to its table, so
they run natively and under wine alike."""

NOT_SHURIKEN = b"maybe not Shuriken mailbox format file!\n"
EPOCH = b"Thu Jan  1 00:00:00 1970"

HEAD_A = [b"Return-Path: <alice@example.org>", b"From: Alice <alice@example.org>",
          b"Date: Mon, 13 Oct 2003 14:23:52 +0900", b"Subject: one"]
SEP_A = b"From alice@example.org Mon Oct 13 05:23:52 2003"
HEAD_B = [b"From: \"Bob\" <bob@example.net> (Bob)", b"Received: from x by y;",
          b"\tTue, 14 Oct 2003 09:05:00 -0700", b"Subject: two"]
SEP_B = b"From bob@example.net Tue Oct 14 16:05:00 2003"
SEP_NONE = b"From MAILER-DAEMON " + EPOCH

BODY_A = [b"", b"Hello,", b">From the archive", b"From here on", b">>From x", b""]
BODY_A_OUT = [b"", b"Hello,", b">>From the archive", b">From here on", b">>>From x", b""]
BODY_B = [b"", b"two"]


def tombox_cases(e2e):
    """The cases; e2e is the runner module, for its builders and texts."""
    case, step, lf, crlf, delim = e2e.case, e2e.step, e2e.lf, e2e.crlf, e2e.DELIM

    shuriken = crlf(delim, *HEAD_A, *BODY_A, delim, *HEAD_B, *BODY_B)
    mbox = lf(SEP_A, *HEAD_A, *BODY_A_OUT, b"", SEP_B, *HEAD_B, *BODY_B, b"")

    def back(name, data, expected, arg="Inbox_$$$.mbx", out_name="Inbox_$$$.mbox", option="-u", **setup):
        files = dict(setup.pop("files", {}))
        files[arg] = data
        return case("to_mbox_" + name, [step([option, arg], out=expected, out_name=out_name)],
                    files=files, **setup)

    def refuse(name, data, stderr, **setup):
        files = dict(setup.pop("files", {}))
        files["Inbox_$$$.mbx"] = data
        return case("to_mbox_" + name, [step(["-u", "Inbox_$$$.mbx"], stderr=stderr, status="fail",
                                              out_name="Inbox_$$$.mbox")], files=files, **setup)

    cases = [
        back("two_messages", shuriken, mbox),
        back("lf_input_gives_the_same_output", shuriken.replace(b"\r\n", b"\n"), mbox),
        back("name_without_extension", shuriken, mbox, arg="Inbox", out_name="Inbox.mbox"),
        back("name_with_dots", shuriken, mbox, arg="old.inbox.txt", out_name="old.inbox.mbox"),
        back("input_in_another_directory", shuriken, mbox, arg="mail/Inbox_$$$.mbx"),
        back("empty_message_and_last_line_without_line_end",
             crlf(delim, b"Subject: a", delim, delim, b"Subject: c", b"") + b"tail",
             lf(SEP_NONE, b"Subject: a", b"", SEP_NONE, b"", SEP_NONE, b"Subject: c", b"", b"tail", b"")),
        back("null_return_path_gives_mailer_daemon",
             crlf(delim, b"Return-Path: <>", b"From: x@example.org", b"Date: 1 Jan 2000 00:00 +0000"),
             lf(b"From MAILER-DAEMON Sat Jan  1 00:00:00 2000", b"Return-Path: <>", b"From: x@example.org",
                b"Date: 1 Jan 2000 00:00 +0000", b"")),
        back("hostile_return_path_keeps_the_separator_line_whole",
             crlf(delim, b"Return-Path: <a: Mon Oct 13 14:23:52 2003 b@example.org>", b"Subject: x"),
             lf(SEP_NONE, b"Return-Path: <a: Mon Oct 13 14:23:52 2003 b@example.org>", b"Subject: x", b"")),
        back("nul_8bit_and_long_lines_pass_unchanged",
             crlf(delim, b"Subject: \x82\xa0\x00\xff", b"", b"a\x00b", e2e.pattern(300000)),
             lf(SEP_NONE, b"Subject: \x82\xa0\x00\xff", b"", b"a\x00b", e2e.pattern(300000), b"")),
        refuse("unix_mbox_is_refused", lf(b"From a Wed Oct 13 14:23:52 2003", b"Subject: a", b"", b"b"),
               NOT_SHURIKEN),
        refuse("junk_before_the_delimiter_line_is_refused", crlf(b"", delim, b"Subject: a"), NOT_SHURIKEN),
        refuse("delimiter_line_with_trailing_blank_is_refused", crlf(delim + b" ", b"Subject: a"), NOT_SHURIKEN),
        refuse("older_output_stays_when_refused", lf(b"Subject: a"), NOT_SHURIKEN,
               files={"quillet_out/Inbox_$$$.mbox": b"older output\n"}),
        refuse("empty_input_has_no_data", b"", e2e.NO_DATA),
        case("to_mbox_missing_input_names_the_path",
             [step(["-u", "nosuch.mbx"], stderr=b"file open failed. nosuch.mbx\n", status="fail")]),
        case("to_mbox_output_path_that_is_the_input_is_refused",
             [step(["-u", "quillet_out/x.mbox"], status="fail",
                   stderr=[b"file open failed. ", e2e.out_path("x.mbox"), b"\n"])],
             files={"quillet_out/x.mbox": shuriken}),
        case("to_mbox_write_error_keeps_the_older_output",
             [step(["-u", "Inbox_$$$.mbx"], status="fail", file_size_limit=20,
                   stderr=[b"file write failed. ", e2e.out_path("Inbox_$$$.mbox"), b"\n"])],
             files={"Inbox_$$$.mbx": shuriken, "quillet_out/Inbox_$$$.mbox": b"older\n"},
             platforms=("posix",)),
        case("to_mbox_output_dir_that_cannot_be_made_fails_first",
             [step(["-u", "Inbox_$$$.mbx"], stderr=e2e.OUT_DIR_FAILED, status="fail")],
             files={"Inbox_$$$.mbx": shuriken}, links={e2e.OUT_DIR_NAME: "missing/dir"}),
        round_trip_case(e2e),
    ]
    both = ("posix", "windows")
    # On Linux only '-' starts an option; /u is a Windows spelling.
    for label, option, platforms in [("dash_u", "-u", both), ("dash_upper_u", "-U", both),
                                     ("slash_u", "/u", ("windows",)), ("slash_upper_u", "/U", ("windows",)),
                                     ("long_option", "--to-mbox", both)]:
        cases.append(back("option_" + label, shuriken, mbox, option=option, platforms=platforms))
        cases.append(case("to_mbox_option_alone_%s_is_a_parameter_error" % label,
                          [step([option], stderr=e2e.PARAM_ERROR, status="fail")], platforms=platforms))
    for label, option in [("dash_uu", "-uu"), ("long_option_cut", "--to-mbo"), ("long_option_with_value", "--to-mbox=x"),
                          ("single_dash_long_option", "-to-mbox")]:
        cases.append(case("to_mbox_invalid_option_" + label,
                          [step([option, "Inbox_$$$.mbx"], stderr=e2e.INVALID_OPTION, status="fail")],
                          files={"Inbox_$$$.mbx": shuriken}))
    windows = ("windows",)
    cases += [
        back("windows_name_with_5c_second_byte", shuriken, mbox, arg="表.mbx", out_name="表.mbox",
             platforms=windows),
        case("to_mbox_windows_drive_letter_absolute_path",
             [step(["/u", e2e.arg_path("mail/Inbox_$$$.mbx")], out=mbox, out_name="Inbox_$$$.mbox")],
             files={"mail/Inbox_$$$.mbx": shuriken}, platforms=windows),
    ]
    return cases


def round_trip_case(e2e):
    """Forward, back, forward again: the same Shuriken mailbox but for the
    '>' added before lines that begin with '>'s and "From "."""
    d = e2e.DELIM
    mbox_in = e2e.lf(b"From a Wed Oct 13 14:23:52 2003", b"Subject: one", b"", b">From quoted", b"From undated",
                     b"", b"From b Thu Oct 14 09:05:00 2003", b"From c Thu Oct 14 09:05:00 2003",
                     b"Subject: three", b"", b"last")
    forward = e2e.crlf(d, b"Subject: one", b"", b">From quoted", b"From undated", d, d,
                       b"Subject: three", b"", b"last")
    back = e2e.lf(SEP_NONE, b"Subject: one", b"", b">>From quoted", b">From undated", b"",
                  SEP_NONE, b"", SEP_NONE, b"Subject: three", b"", b"last", b"")
    forward_again = e2e.crlf(d, b"Subject: one", b"", b">>From quoted", b">From undated", d, d,
                             b"Subject: three", b"", b"last")
    step = e2e.step
    return e2e.case("to_mbox_round_trip_on_disk",
                    [step(["inbox"], out=forward, out_name="inbox_$$$"),
                     step(["-u", "quillet_out/inbox_$$$"], out=back, out_name="inbox_$$$.mbox"),
                     step(["quillet_out/inbox_$$$.mbox"], out=forward_again, out_name="inbox_$$$_$$$.mbox")],
                    files={"inbox": mbox_in})
