// The command line that the program's QApplication is made with.
#pragma once

#include <string>
#include <vector>

// The program's name and the Qt options that it chooses itself. Qt keeps a
// reference to the count and the words for the QApplication's whole life, and
// takes the options it reads out of them: this object must outlive it.
class QtCommandLine {
public:
    explicit QtCommandLine(std::string programName);

    QtCommandLine(const QtCommandLine&) = delete;
    QtCommandLine& operator=(const QtCommandLine&) = delete;
    ~QtCommandLine() = default;

    int& Count() { return count_; }
    char** Words() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_; // into words_, ending in a null pointer
    int count_ = 0;
};
