#include "server/rates/import_inputs.h"

#include "server/rates/import_csv.h"

namespace zentab {

namespace {

// A reader stops at a line that is too long as at the end of its file; the import fails there.
bool CheckLength(const CLineReader& reader, CImportSink& sink) {
    if (!reader.TooLong())
        return true;
    return sink.Fail(reader,
                     "the line is longer than " + std::to_string(kMaxImportLine) + " bytes");
}

} // namespace

bool ReadEachInput(const std::vector<IMPORT_INPUT>& inputs, const IMPORT_FILE_READER& read,
                   CImportSink& sink) {
    for (const IMPORT_INPUT& input : inputs) {
        CLineReader reader(*input.pIn, input.strName);
        std::string line;
        if (!reader.Next(line)) {
            if (!CheckLength(reader, sink))
                return false;
            sink.Report().read.push_back(input.strName + ": empty");
            continue;
        }
        if (!read(reader, line) || !CheckLength(reader, sink))
            return false;
    }
    return true;
}

bool ReadPairedInputs(const std::vector<IMPORT_INPUT>& inputs,
                      const std::function<bool(const std::vector<std::string>&)>& isSecond,
                      const IMPORT_FILE_READER& readFirst, const IMPORT_FILE_READER& readSecond,
                      const char* pszNeed, CImportSink& sink) {
    std::vector<std::string> f;
    bool bFirst = false, bSecond = false;
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (const IMPORT_INPUT& input : inputs) {
            input.pIn->clear();
            input.pIn->seekg(0);
            CLineReader reader(*input.pIn, input.strName);
            std::string line;
            if (!reader.Next(line)) {
                if (!CheckLength(reader, sink))
                    return false;
                if (nPass == 0)
                    sink.Report().read.push_back(input.strName + ": empty");
                continue;
            }
            if (!SplitCSV(line, f))
                return sink.Fail(reader, "unterminated quote");
            bool bSecondKind = isSecond(f);
            if (nPass == 0 && !bSecondKind) {
                bFirst = true;
                if (!readFirst(reader, line) || !CheckLength(reader, sink))
                    return false;
            } else if (nPass == 1 && bSecondKind) {
                bSecond = true;
                if (!readSecond(reader, line) || !CheckLength(reader, sink))
                    return false;
            }
        }
    }
    if (!bFirst || !bSecond)
        return sink.Fail("", pszNeed);
    return true;
}

} // namespace zentab
