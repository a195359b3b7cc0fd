#include "app/cli/csv_text.h"

#include <cstddef>

namespace zentab {

bool SplitCsvLine(const std::string& line, std::vector<std::string>* pFields) {
    pFields->clear();
    std::string field;
    bool bQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (bQuoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (ch == '"') {
                bQuoted = false;
            } else {
                field += ch;
            }
        } else if (ch == '"') {
            bQuoted = true;
        } else if (ch == ',') {
            pFields->push_back(std::move(field));
            field.clear();
        } else {
            field += ch;
        }
    }
    pFields->push_back(std::move(field));
    return !bQuoted;
}

} // namespace zentab
