# The two commands that matter: `make run` and `make test`.
.PHONY: run test bench format package screenshots

run:
	@bash scripts/run.sh

test:
	@bash scripts/test.sh

bench:
	@bash scripts/bench.sh

package:
	@bash scripts/package.sh

# The README's pictures: taken into the build folders by the tests, copied into docs/ here.
screenshots:
	@bash scripts/screenshots.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
