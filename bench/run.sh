#!/usr/bin/env bash
# Benchmarks quillet against cat and its peers and prints markdown tables.
#
#   bash bench/run.sh            1 GiB rewrite and way back (-u), 256 MiB Japanese, 1 GiB memory
#   QUICK=1 bash bench/run.sh    64 MiB / 16 MiB corpora, 3 runs: a quick try
#   BIG=1 bash bench/run.sh      adds a 4.5 GiB run: memory and completeness
#   WINDOWS=0 bash bench/run.sh  leaves out the Windows build under wine
#
# Environment: QUILLET_BENCH_DATA (work directory, default build/bench-data),
# SIZE_MIB, JA_SIZE_MIB, BIG_SIZE_MIB (corpus sizes), FOLDER_MESSAGES and
# FOLDER_SIZE_MIB (the Maildir), RUNS (hyperfine runs).
# Needs about 5 GiB of disk for the default run, 14 GiB more with BIG=1.
# Other load on the machine shows as a wide min-max range: re-run then.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

quick=${QUICK:-0}
big=${BIG:-0}
windows=${WINDOWS:-1}
if [ "$quick" = 1 ]; then
  size_mib=${SIZE_MIB:-64} ja_size_mib=${JA_SIZE_MIB:-16} runs=${RUNS:-3}
  folder_messages=${FOLDER_MESSAGES:-10000} folder_mib=${FOLDER_SIZE_MIB:-30}
else
  size_mib=${SIZE_MIB:-1024} ja_size_mib=${JA_SIZE_MIB:-256} runs=${RUNS:-5}
  folder_messages=${FOLDER_MESSAGES:-100000} folder_mib=${FOLDER_SIZE_MIB:-300}
fi
big_size_mib=${BIG_SIZE_MIB:-4608}  # past 4 GiB, where 32-bit offsets would wrap
data=${QUILLET_BENCH_DATA:-$root/build/bench-data}
build=$root/build/bench

# ---- tools from Debian -------------------------------------------------------
"$root/scripts/install-deps.sh" cmake g++ make python3 hyperfine time nkf mecab-naist-jdic-eucjp libbenchmark-dev perl sed \
  python3-matplotlib bsdutils
if [ "$windows" = 1 ]; then
  "$root/scripts/install-deps.sh" mingw-w64 wine wine32:i386 locales
fi

# ---- release binaries --------------------------------------------------------
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)  # into $build

# quillet writes beside its executable, and -e loads libnkf32.so from there:
# run a copy inside the work directory so every output lands on one disk.
mkdir -p "$data/bin" "$data/out" "$data/tmp" "$data/results"
cp "$build/quillet" "$build/libnkf32.so" "$data/bin/"
export TMP="$data/tmp"
cd "$data"
rm -f results/*

# ---- corpora -----------------------------------------------------------------
# Regenerated only when missing or older than the generator.
corpus() {  # corpus FILE MIB [--japanese]
  local file=$1 mib=$2
  shift 2
  if [ ! -s "$file" ] || [ ! -s "$file.json" ] || [ "$root/bench/gen_mbox.py" -nt "$file" ]; then
    echo "generating $file ($mib MiB)" >&2
    local start=$SECONDS
    python3 "$root/bench/gen_mbox.py" "$file" --size-mib "$mib" "$@" >/dev/null
    echo "- generated $file in $((SECONDS - start)) s" >>results/generated.md
  fi
}
en=en-${size_mib}.mbox
ja=ja-${ja_size_mib}.mbox
corpus "$en" "$size_mib"
corpus "$ja" "$ja_size_mib" --japanese

# ---- the machine -------------------------------------------------------------
{
  echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
  echo "- memory: $(free -g | awk '/^Mem:/ {print $2}') GiB"
  echo "- disk: $(findmnt -n -o SOURCE,FSTYPE -T "$data" | tr -s ' ')"
  echo "- kernel: $(uname -r)"
  echo "- compiler: $(g++ --version | head -1)"
  echo "- tools: $(hyperfine --version), $(nkf --version 2>&1 | head -1 | tr -s ' '), $(sed --version | head -1), perl $(perl -e 'print $^V')"
  echo "- load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
  [ "$windows" = 1 ] && echo "- Windows build: $(i686-w64-mingw32-g++ --version | head -1), run by $(wine --version)"
} >results/machine.md

# ---- measurements ------------------------------------------------------------
# The comparisons the targets judge run in pairs (measure_pair); the peers
# with hyperfine (measure).
# measure GROUP LABEL INPUT OUTPUT COMMAND: hyperfine's median from its JSON, and
# the peak resident memory of one more run under /usr/bin/time -v (the largest
# of the shell and its child, that is the command's). Before every run the
# previous output is removed and dirty pages are written back, so each command
# starts from the same state and is not charged for its predecessor's writeback.
n=0
measure() {
  local group=$1 label=$2 input=$3 output=$4 command=$5
  local prepare="rm -f '$output'; sync"
  n=$((n + 1))
  echo "measuring: $command" >&2
  hyperfine --warmup 1 --runs "$runs" --style none --prepare "$prepare" --export-json "results/$n.json" \
    "$command" >/dev/null
  record "$group" "$label" "$input" "$prepare" "$command"
}

# measure_pair GROUP INPUT BASE_LABEL BASE_OUTPUT BASE_COMMAND LABEL OUTPUT COMMAND:
# the baseline and the command in alternation (bench/pairs.py), RUNS pairs,
# for the ratios the targets are judged by.
measure_pair() {
  local group=$1 input=$2 base_label=$3 base_output=$4 base_command=$5 label=$6 output=$7 command=$8
  local prepare="rm -f '$base_output' '$output'; sync"
  echo "measuring in pairs: $base_command / $command" >&2
  python3 "$root/bench/pairs.py" "$runs" "$prepare" "results/$((n + 1)).json" "$base_command" \
    "results/$((n + 2)).json" "$command"
  n=$((n + 1))
  record "$group" "$base_label" "$input" "$prepare" "$base_command"
  n=$((n + 1))
  record "$group" "$label" "$input" "$prepare" "$command"
}

# record GROUP LABEL INPUT PREPARE COMMAND: the row of results/$n.json.
record() {
  local group=$1 label=$2 input=$3 prepare=$4 command=$5
  sh -c "$prepare"
  /usr/bin/time -v -o "results/$n.time" sh -c "$command"
  local rss bytes
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "results/$n.time")
  if [ -d "$input" ]; then  # a mail folder: the bytes of its files
    bytes=$(find "$input" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  else
    bytes=$(stat -c %s "$input")
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$group" "$label" "$input" "$bytes" "results/$n.json" "$rss" \
    >>results/rows.tsv
}

# quillet names its output after the input: NAME.mbox -> quillet_out/NAME_$$$.mbox.
quillet_output() { echo "bin/quillet_out/${1%.mbox}_\$\$\$.mbox"; }
out_en=$(quillet_output "$en")
out_ja=$(quillet_output "$ja")

measure_pair rewrite "$en" "cat" out/copy "cat $en > out/copy" "quillet" "$out_en" "bin/quillet $en"
measure rewrite "dd bs=64k" "$en" out/copy "dd if=$en of=out/copy bs=64k status=none"
measure rewrite "sed 's/\$/\\r/'" "$en" out/sed.out "sed 's/\$/\\r/' $en > out/sed.out"
measure rewrite "perl -pe 's/\\n/\\r\\n/'" "$en" out/perl.out "perl -pe 's/\\n/\\r\\n/' $en > out/perl.out"
rm -f out/sed.out out/perl.out
measure_pair japanese "$ja" "cat" out/copy "cat $ja > out/copy" "quillet -e" "$out_ja" "bin/quillet -e $ja"
measure japanese "quillet (no -e)" "$ja" "$out_ja" "bin/quillet $ja"
bin/quillet -q -e "$ja"  # the output the completeness check reads is the -e one
measure japanese "nkf -E -s" "$ja" out/nkf.out "nkf -E -s $ja > out/nkf.out"
measure japanese "iconv -f EUC-JP -t SHIFT_JIS" "$ja" out/iconv.out "iconv -f EUC-JP -t SHIFT_JIS $ja > out/iconv.out"

# ---- the way back, and the progress line ---------------------------------------
# quillet -u on the Shuriken mailbox the rewrite made, next to cat of that file.
mbx=en-${size_mib}.mbx
bin/quillet -q "$en" && mv "$out_en" "$mbx"
out_back="bin/quillet_out/en-${size_mib}.mbox"
measure_pair back "$mbx" "cat" out/copy "cat $mbx > out/copy" "quillet -u" "$out_back" "bin/quillet -u $mbx"
rm -f "$out_back" "$mbx"
# Standard error on a pseudo-terminal draws the progress line; without it
# (2>/dev/null), nothing is drawn. Both run under script(1).
measure_pair progress "$en" "quillet, no terminal" "$out_en" "script -qc 'bin/quillet $en 2>/dev/null' /dev/null" \
  "quillet, progress line" "$out_en" "script -qc 'bin/quillet $en' /dev/null"

# ---- a Maildir of many small messages -----------------------------------------
# One file per message, in cur/ and new/: quillet next to reading the same
# files with cat, and the same at a tenth of the messages, where peak memory
# shows what the listing of names costs.
maildir() {  # maildir DIR MESSAGES MIB
  if [ ! -d "$1" ] || [ ! -s "$1.json" ] || [ "$root/bench/gen_maildir.py" -nt "$1.json" ] \
    || [ "$root/bench/gen_mbox.py" -nt "$1.json" ]; then
    echo "generating $1 ($2 messages, $3 MiB)" >&2
    local start=$SECONDS
    python3 "$root/bench/gen_maildir.py" "$1" --messages "$2" --size-mib "$3" >/dev/null
    echo "- generated $1 in $((SECONDS - start)) s" >>results/generated.md
  fi
}
md=maildir-$folder_messages
md_small=maildir-$((folder_messages / 10))
maildir "$md" "$folder_messages" "$folder_mib"
maildir "$md_small" $((folder_messages / 10)) "$(python3 -c "print($folder_mib / 10)")"
out_md="bin/quillet_out/${md}_\$\$\$"
out_md_small="bin/quillet_out/${md_small}_\$\$\$"
measure_pair folder "$md" "find | xargs cat" out/copy "find $md -type f -print0 | xargs -0 cat > out/copy" \
  "quillet" "$out_md" "bin/quillet $md"
measure folder "quillet -e" "$md" "$out_md" "bin/quillet -e $md"
measure folder-small "find | xargs cat" "$md_small" out/copy "find $md_small -type f -print0 | xargs -0 cat > out/copy"
measure folder-small "quillet" "$md_small" "$out_md_small" "bin/quillet $md_small"

# ---- completeness ------------------------------------------------------------
# The generator knows what the output must hold: its bytes, its lines and one
# delimiter line per message. Checked on the files the runs above left.
delimiter='====================KeyABCabc0123456789XYZxyz-Mailer-MailBox-Delmit-Line-Do-Not-Edit-JustSystem===================='
check_output() {  # check_output LABEL OUTPUT SUMMARY
  local label=$1 output=$2 summary=$3
  python3 - "$label" "$output" "$summary" "$(stat -c %s "$output")" "$(wc -l <"$output")" \
    "$(grep -c -x -F -e "$delimiter"$'\r' "$output")" <<'EOF' >>results/checks.md
import json, sys
label, output, summary, size, lines, delims = sys.argv[1:]
s = json.load(open(summary))
ok = (int(size), int(lines), int(delims)) == (s["output_bytes"], s["output_lines"], s["messages"])
print(f"| {label} | {size} / {s['output_bytes']} | {lines} / {s['output_lines']} "
      f"| {delims} / {s['messages']} | {'complete' if ok else '**INCOMPLETE**'} |")
EOF
}
check_output "quillet $en" "$out_en" "$en.json"
check_output "quillet -e $ja" "$out_ja" "$ja.json"
check_output "quillet $md" "$out_md" "$md.json"
rm -f "$out_md" "$out_md_small" out/copy

# ---- the way back (-u) ----------------------------------------------------------
# The Shuriken form of the English corpus, renamed: as NAME_$$$.mbox its mbox
# would be named NAME_$$$.mbox too, the input itself, which quillet refuses.
shuriken=shuriken-${size_mib}.mbx
mv "$out_en" "$shuriken"
back_out=bin/quillet_out/shuriken-${size_mib}.mbox
measure back "cat" "$shuriken" out/copy "cat $shuriken > out/copy"
measure back "quillet -u" "$shuriken" "$back_out" "bin/quillet -u $shuriken"
# Forward again must give the Shuriken file back but for one more '>' before
# each line that begins with '>'s and "From ".
bin/quillet "$back_out" >/dev/null
again="bin/quillet_out/shuriken-${size_mib}_\$\$\$.mbox"
if sed -E 's/^(>*From )/>\1/' "$shuriken" | cmp -s - "$again"; then same=identical; else same="**differs**"; fi
{
  echo "- \`quillet -u $shuriken\`: $(grep -c -x -F -e "$delimiter"$'\r' "$shuriken") delimiter lines in, $(grep -c '^From ' "$back_out") separator lines out"
  echo "- \`quillet\` of that mbox vs the Shuriken file with one more \`>\` before each line that begins with \`>\`s and \`From \`: $same"
} >results/roundtrip.md
rm -f "$again" "$back_out" "$shuriken"

# The -e output against an independent route: iconv first, then the plain rewrite.
bin/quillet out/iconv.out >/dev/null
if cmp -s "$out_ja" "bin/quillet_out/iconv_\$\$\$.out"; then same=identical; else same="**differs**"; fi
echo "- \`quillet -e $ja\` output vs \`iconv\` then \`quillet\`: $same" >results/oracle.md
rm -f "bin/quillet_out/iconv_\$\$\$.out"

if [ "$big" = 1 ]; then
  huge=en-${big_size_mib}.mbox
  corpus "$huge" "$big_size_mib"
  out_huge=$(quillet_output "$huge")
  runs=${BIG_RUNS:-3}
  measure big "cat" "$huge" out/copy "cat $huge > out/copy"
  measure big "quillet" "$huge" "$out_huge" "bin/quillet $huge"
  check_output "quillet $huge" "$out_huge" "$huge.json"
  rm -f "$out_huge" out/copy
fi

# ---- the Windows build under wine ----------------------------------------------
# quillet.exe and nkf32.dll from the mingw preset, next to a plain 1 MiB
# fread/fwrite copy (bench/copy_blocks.cpp) built by the same compiler.
if [ "$windows" = 1 ]; then
  (cd "$root" && cmake --preset mingw >/dev/null && cmake --build --preset mingw --target quillet nkf32 >/dev/null)
  mkdir -p win
  cp "$root/build/mingw/quillet.exe" "$root/build/mingw/nkf32.dll" win/
  i686-w64-mingw32-g++ -O2 -std=c++20 -static -o win/copy_blocks.exe "$root/bench/copy_blocks.cpp"
  "$root/scripts/wine-setup.sh" start >/dev/null
  export LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all
  out_win_en="win/quillet_out/${en%.mbox}_\$\$\$.mbox"
  out_win_ja="win/quillet_out/${ja%.mbox}_\$\$\$.mbox"
  measure_pair windows "$en" "copy_blocks.exe" out/copy "wine win/copy_blocks.exe $en out/copy" \
    "quillet.exe" "$out_win_en" "wine win/quillet.exe $en"
  measure_pair windows-japanese "$ja" "copy_blocks.exe" out/copy "wine win/copy_blocks.exe $ja out/copy" \
    "quillet.exe -e" "$out_win_ja" "wine win/quillet.exe -e $ja"
  check_output "wine quillet.exe $en" "$out_win_en" "$en.json"
  check_output "wine quillet.exe -e $ja" "$out_win_ja" "$ja.json"
  rm -f "$out_win_en" "$out_win_ja" out/copy
  unset LC_ALL WINEDEBUG
fi

# ---- in-memory benchmarks ----------------------------------------------------
echo "running the Google Benchmark programs" >&2
bench_args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)
QUILLET_BENCH_EUC=$ja "$build/bench/bench_nkf32" "${bench_args[@]}" --benchmark_out=results/nkf32.json \
  --benchmark_out_format=json >/dev/null
QUILLET_BENCH_MBOX=$en "$build/bench/bench_rewrite" "${bench_args[@]}" --benchmark_out=results/rewrite.json \
  --benchmark_out_format=json >/dev/null

python3 "$root/bench/report.py" results
# The headline comparison as a chart, from the same numbers.
# Debian's matplotlib is for Debian's python3, which another python3 on PATH may hide.
chart_python=python3
python3 -c 'import matplotlib' 2>/dev/null || chart_python=/usr/bin/python3
"$chart_python" "$root/bench/chart.py" results results/headline.svg
echo "chart: $data/results/headline.svg (docs/performance.svg is a copy of one)" >&2
