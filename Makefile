# The two set-up commands: each installs what is missing, configures, builds
# and runs.
.PHONY: demo test bench clean

demo:
	sh scripts/demo.sh

test:
	sh scripts/test.sh

bench:
	sh scripts/bench.sh

clean:
	rm -rf build
