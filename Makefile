# The set-up commands: each installs what is missing, configures, builds
# and runs.
.PHONY: demo test bench debs clean

demo:
	sh scripts/demo.sh

test:
	sh scripts/test.sh

bench:
	sh scripts/bench.sh

# The five Debian packages, from the Release build, into build/debs.
debs:
	sh scripts/debs.sh

clean:
	rm -rf build
