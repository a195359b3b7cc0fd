# The two commands that matter: `make run` and `make test`.
.PHONY: run test check bench format package screenshots

run:
	@bash scripts/run.sh

test:
	@bash scripts/test.sh

# The everyday loop: the release build and its tests, in a few minutes. `make test` is the full run.
check:
	@bash scripts/check.sh

bench:
	@bash scripts/bench.sh

package:
	@bash scripts/package.sh

# The README's pictures: taken into the build folders by the tests, copied into docs/ here.
screenshots:
	@bash scripts/screenshots.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
