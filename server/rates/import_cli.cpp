// The "quenmarkd import" command: reads the inputs, builds the table, and writes it to a
// temporary file beside the target that is renamed over it only when everything succeeded.

#include "server/rates/import.h"
#include "support/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string_view>

namespace zentab {

namespace {

// One line and where to read more: the usage below the error would hide it.
int ImportUsage(const std::string& strWhy) {
    std::cerr << "quenmarkd: " << strWhy << "\nquenmarkd: see quenmarkd import --help\n";
    return 2;
}

std::string DefaultDirectory() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::filesystem::path shared =
            exe.parent_path().parent_path() / "share" / "quenmarkd" / "zip-directory.csv";
        if (std::filesystem::exists(shared, ec))
            return shared.string();
    }
    return "data/zip-directory.csv";
}

// Writes the text to a fresh temporary file in the target's folder, flushes it to disk and
// renames it over the target, so that a reader (or a reload) never sees half a table. The
// temporary file is removed on every failure.
bool WriteAtomically(const std::string& strTarget, std::initializer_list<std::string_view> pieces,
                     std::string& strError) {
    std::string strTemplate = strTarget + ".XXXXXX";
    std::unique_ptr<char[]> szTemp(new char[strTemplate.size() + 1]);
    std::memcpy(szTemp.get(), strTemplate.c_str(), strTemplate.size() + 1);
    int fd = mkstemp(szTemp.get());
    if (fd < 0) {
        strError =
            "cannot create a temporary file beside " + strTarget + ": " + std::strerror(errno);
        return false;
    }
    fchmod(fd, 0644);
    bool bOk = true;
    // The pieces one after the other: a table with ranges runs to hundreds of megabytes, which
    // are not copied to put the comment line before them.
    for (std::string_view strText : pieces) {
        size_t nDone = 0;
        while (bOk && nDone < strText.size()) {
            ssize_t n = write(fd, strText.data() + nDone, strText.size() - nDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                strError = std::string("cannot write the table: ") + std::strerror(errno);
                bOk = false;
            } else {
                nDone += static_cast<size_t>(n);
            }
        }
    }
    if (bOk && fsync(fd) != 0) {
        strError = std::string("cannot flush the table to disk: ") + std::strerror(errno);
        bOk = false;
    }
    if (close(fd) != 0 && bOk) {
        strError = std::string("cannot close the table: ") + std::strerror(errno);
        bOk = false;
    }
    if (bOk && std::rename(szTemp.get(), strTarget.c_str()) != 0) {
        strError = "cannot rename the table to " + strTarget + ": " + std::strerror(errno);
        bOk = false;
    }
    if (!bOk)
        unlink(szTemp.get());
    return bOk;
}

// Where the table is written for the target strOut: the target itself, or the file a symbolic
// link names (the link stays). A device, a FIFO or a socket there is refused: the rename would
// replace it with a regular file. (A folder there makes the rename fail, which leaves it alone.)
bool ResolveTarget(const std::string& strOut, std::string& strWrite, std::string& strError) {
    strWrite = strOut;
    struct stat st {};
    if (lstat(strOut.c_str(), &st) != 0)
        return true; // nothing there yet: made
    if (S_ISLNK(st.st_mode)) {
        char szReal[PATH_MAX];
        if (realpath(strOut.c_str(), szReal) == nullptr) {
            strError = "-o " + strOut + " is a symbolic link to nothing that can be written";
            return false;
        }
        strWrite = szReal;
    }
    if (stat(strWrite.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        strError = "-o " + strOut + " is " + NotRegularFileKind(strWrite) + ", not a regular file";
        return false;
    }
    return true;
}

} // namespace

int RunImport(int argc, char** argv) {
    if (argc < 3)
        return ImportUsage("import needs a FORMAT, files and -o TABLE");
    IMPORT_OPTIONS options;
    options.strFormat = argv[2];
    if (options.strFormat != "sst" && options.strFormat != "zip-csv" && options.strFormat != "wa")
        return ImportUsage("unknown import format " + options.strFormat);
    std::string strOut, strDirectory;
    std::vector<std::string> files;
    bool bDays = false;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-o" || arg == "--output" || arg == "--zip-directory" || arg == "--first-day" ||
            arg == "--last-day") {
            if (i + 1 >= argc)
                return ImportUsage(arg + " needs a value");
            std::string value = argv[++i];
            if (arg == "-o" || arg == "--output") {
                strOut = value;
            } else if (arg == "--zip-directory") {
                strDirectory = value;
            } else {
                int32_t nDay = 0;
                if (!ParseDay(value, nDay) || nDay == kOpenLastDay)
                    return ImportUsage("bad date for " + arg + ": " + value);
                (arg == "--first-day" ? options.nFirstDay : options.nLastDay) = nDay;
                bDays = true;
            }
        } else if (arg == "--accept-losses") {
            options.bAcceptLosses = true;
        } else if (arg == "--no-ranges") {
            options.bKeepRanges = false;
        } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
            return ImportUsage("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (strOut.empty())
        return ImportUsage("import needs -o TABLE");
    if (files.empty())
        return ImportUsage("import needs at least one input file");
    if (bDays && options.strFormat != "zip-csv")
        return ImportUsage("--first-day and --last-day are for zip-csv; the other formats carry "
                           "their own dates");
    if (options.nLastDay < options.nFirstDay)
        return ImportUsage("--last-day is before --first-day");
    if (strDirectory.empty())
        strDirectory = DefaultDirectory();
    std::string strWrite, strError;
    if (!ResolveTarget(strOut, strWrite, strError)) {
        std::cerr << "quenmarkd: import: " << strError << "; nothing written\n";
        return 2;
    }

    CZIPDirectory directory;
    if (!directory.LoadFile(strDirectory, strError)) {
        std::cerr << "quenmarkd: import: " << strError << "\n";
        return 1;
    }
    std::vector<std::unique_ptr<std::ifstream>> streams;
    std::vector<IMPORT_INPUT> inputs;
    for (const std::string& strFile : files) {
        auto in = std::make_unique<std::ifstream>(strFile, std::ios::binary);
        if (!*in) {
            std::cerr << "quenmarkd: import: cannot open " << strFile << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
        inputs.push_back({strFile, in.get()});
        streams.push_back(std::move(in));
    }
    std::string strTable;
    IMPORT_REPORT report;
    const bool bImported = ImportRates(options, inputs, directory, strTable, report, strError);
    if (report.bSummarized) { // every input was read through: what they held, and each state's
        std::cout << "ZIP directory " << strDirectory << ": " << directory.size() << " ZIP codes\n";
        for (const std::string& s : report.read)
            std::cout << "read " << s << "\n";
        for (const std::string& s : report.refused)
            std::cout << "refused " << s << "\n";
        for (const std::string& s : report.leftOut)
            std::cout << "left out " << s << "\n";
        for (const std::string& s : report.notes)
            std::cout << "note: " << s << "\n";
        std::cout.flush();
        std::cerr << "quenmarkd: import: summary by state (rows read, written, adjusted, left out "
                     "while another row answers, refused):\n";
        for (const std::string& s : SummaryLines(report))
            std::cerr << "  " << s << "\n";
    }
    if (!bImported) {
        std::cerr << "quenmarkd: import: " << strError << "\nquenmarkd: import: nothing written\n";
        return 1;
    }
    if (report.nRows == 0) {
        std::cerr << "quenmarkd: import: the inputs gave no rows; nothing written\n";
        return 1;
    }
    std::string strHead = "# Imported by quenmarkd import " + options.strFormat + " from";
    for (const std::string& strFile : files)
        strHead += " " + std::filesystem::path(strFile).filename().string();
    for (char& c : strHead)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    // Once more: the target may have changed while the inputs were read.
    if (!ResolveTarget(strOut, strWrite, strError) ||
        !WriteAtomically(strWrite, {strHead, "\n", strTable}, strError)) {
        std::cerr << "quenmarkd: import: " << strError << "\n";
        return 1;
    }
    std::cout << "wrote " << strOut << ": " << report.nRows << " rows for " << report.nZIPs
              << " ZIP codes";
    if (report.nZIP4Ranges || report.nAddressRanges)
        std::cout << ", " << report.nZIP4Ranges << " ZIP+4 ranges and " << report.nAddressRanges
                  << " address ranges";
    if (!report.refused.empty() || !report.leftOut.empty())
        std::cout << " (" << report.refused.size() << " records refused, " << report.leftOut.size()
                  << " left out while another answers, listed above)";
    std::cout << "\n";
    return 0;
}

} // namespace zentab
