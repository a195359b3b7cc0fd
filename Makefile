# The two commands that matter: `make run` and `make test`.
.PHONY: run test bench format package

run:
	@bash scripts/run.sh

test:
	@bash scripts/test.sh

bench:
	@bash scripts/bench.sh

package:
	@bash scripts/package.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
