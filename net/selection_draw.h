#pragma once
// The host pool's random draw: whole numbers from 0 to nSelectionScale (32767), evenly, from a
// generator seeded once at start-up from the calendar time. Tests choose the draws with the hook.

#include <cstdint>
#include <functional>

void SeedSelectionDraw(std::uint32_t nSeed);
int DrawSelection();

// While a hook is set, DrawSelection returns what it returns; an empty function restores the
// generator.
void SetSelectionDrawHook(std::function<int()> fnDraw);
