# Each libFuzzer target for a bounded time (FC_FUZZ_SECONDS, 30 s for the
# large ones), from a temporary copy of its seed corpus.
set -eu
sh fuzz/run.sh
