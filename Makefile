# The set-up commands: each installs what is missing, configures, builds
# and runs.
.PHONY: demo test bench debs clean

demo:
	sh scripts/demo.sh

test:
	sh scripts/test.sh

bench:
	sh scripts/bench.sh

# The five Debian packages, by dpkg-buildpackage from debian/, into build/debs.
debs:
	sh scripts/debs.sh

clean:
	rm -rf build

# Every fuzz target for FUZZ_SECONDS (large targets; the small parsers a
# third of it); the corpora keep growing in build/fuzz/corpus.
.PHONY: fuzz
FUZZ_SECONDS ?= 300
fuzz:
	FC_FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh build/fuzz/corpus
