// The pool's random draw. The generator is a function-local static so that theHostPool, whose
// constructor seeds it, never meets it unconstructed whatever the order of the globals.

#include "net/selection_draw.h"

#include "net/http.h"

#include <random>
#include <utility>

namespace {

std::mt19937& Generator() {
    static std::mt19937 generator;
    return generator;
}

std::function<int()>& Hook() {
    static std::function<int()> fnHook;
    return fnHook;
}

} // namespace

void SeedSelectionDraw(std::uint32_t nSeed) {
    Generator().seed(nSeed);
}

int DrawSelection() {
    if (Hook()) {
        return Hook()();
    }
    std::uniform_int_distribution<int> distribution(0, static_cast<int>(nSelectionScale));
    return distribution(Generator());
}

void SetSelectionDrawHook(std::function<int()> fnDraw) {
    Hook() = std::move(fnDraw);
}
