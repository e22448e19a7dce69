#include "platform/ini_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/case_name.h"

namespace korb {
namespace {

// A fresh folder per test holding at most the one INI file.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/korb_ini_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        dir_ = name;
        path_ = dir_ + "/ANR_INFO.ini";
    }
    void TearDown() override {
        for (const std::string& f : Files()) {
            std::remove((dir_ + "/" + f).c_str());
        }
        rmdir(dir_.c_str());
    }

    void Put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
    std::string Get() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists() const { return access(path_.c_str(), F_OK) == 0; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") {
                    names.push_back(n);
                }
            }
            closedir(d);
        }
        return names;
    }

    std::string dir_;
    std::string path_;
};

struct WriteCase {
    const char* what;
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    testing::PrintCaseName(c.what, os);
}

class IniWriteTest : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWriteTest, WritesTheEntryAndKeepsEverythingElse) {
    const WriteCase& c = GetParam();
    if (c.before != nullptr) {
        Put(c.before);
    }
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path_)) << c.what;
    EXPECT_EQ(c.after, Get()) << c.what;
    // The temporary file is gone: only the INI file is left.
    EXPECT_EQ(std::vector<std::string>{"ANR_INFO.ini"}, Files()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(
        WriteCase{"missing file is created", nullptr, "INFO", "10.0.0.5", "192.168.1.20",
                  "[INFO]\n10.0.0.5=192.168.1.20\n"},
        WriteCase{"empty file", "", "INFO", "k", "v", "[INFO]\nk=v\n"},
        WriteCase{"key updated in place, others kept byte for byte",
                  "; written by the host\n[INFO]\na = 1\n10.0.0.5=old\nb=2\n\n[OTHER]\nx=y\n",
                  "INFO", "10.0.0.5", "new",
                  "; written by the host\n[INFO]\na = 1\n10.0.0.5=new\nb=2\n\n[OTHER]\nx=y\n"},
        WriteCase{"key and section matched regardless of case and spaces",
                  "[info]\n  HOST.Example  = old\n", "INFO", "host.example", "new",
                  "[info]\nhost.example=new\n"},
        WriteCase{"new key goes after the section's last entry, before blank lines",
                  "[INFO]\na=1\n\n[OTHER]\nx=y\n", "INFO", "b", "2",
                  "[INFO]\na=1\nb=2\n\n[OTHER]\nx=y\n"},
        WriteCase{"same key in another section is not touched", "[OTHER]\nk=1\n", "INFO", "k", "2",
                  "[OTHER]\nk=1\n[INFO]\nk=2\n"},
        WriteCase{"new section appended to a file without a last line break", "[OTHER]\nx=y",
                  "INFO", "k", "v", "[OTHER]\nx=y\n[INFO]\nk=v\n"},
        WriteCase{"new section after a last line that ends in a CR alone", "[OTHER]\r\nx=y\r",
                  "INFO", "k", "v", "[OTHER]\r\nx=y\r\n[INFO]\r\nk=v\r\n"},
        WriteCase{"new key after a section's last line that ends in a CR alone", "[INFO]\na=1\r",
                  "INFO", "k", "v", "[INFO]\na=1\nk=v\n"},
        // The last line "a=1\r\r" reads as the value "1\r"; finishing it
        // must not take the value's own CR away.
        WriteCase{"new section after a last line that ends in two CRs", "[NFO]\na=1\r\r", "INFO",
                  "k", "v", "[NFO]\na=1\r\r\n[INFO]\nk=v\n"},
        WriteCase{"CR LF file keeps its line breaks", "[INFO]\r\na=1\r\n[OTHER]\r\nx=y\r\n", "INFO",
                  "b", "2", "[INFO]\r\na=1\r\nb=2\r\n[OTHER]\r\nx=y\r\n"},
        WriteCase{"commented-out key is not the key", "[INFO]\n;k=old\n", "INFO", "k", "v",
                  "[INFO]\n;k=old\nk=v\n"},
        WriteCase{"first of two equal sections is the one", "[INFO]\na=1\n[INFO]\nk=old\n", "INFO",
                  "k", "v", "[INFO]\na=1\nk=v\n[INFO]\nk=old\n"},
        WriteCase{"empty value", "[INFO]\nk=v\n", "INFO", "k", "", "[INFO]\nk=\n"},
        WriteCase{"value may hold '=' and ';'", nullptr, "INFO", "k", "a=b;c",
                  "[INFO]\nk=a=b;c\n"}));

struct RefusalCase {
    const char* what;
    std::string section;
    std::string key;
    std::string value;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    testing::PrintCaseName(c.what, os);
}

class IniRefusalTest : public IniFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IniRefusalTest, HostileTextLeavesTheFileUntouched) {
    const RefusalCase& c = GetParam();
    const std::string before = "[INFO]\nk=v\n";
    Put(before);
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path_)) << c.what;
    EXPECT_EQ(before, Get()) << c.what;
    EXPECT_EQ(std::vector<std::string>{"ANR_INFO.ini"}, Files()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRefusalTest,
    ::testing::Values(RefusalCase{"line break in the value", "INFO", "k", "1\n[EVIL]\nx=1"},
                      RefusalCase{"carriage return in the value", "INFO", "k", "1\r"},
                      RefusalCase{"NUL in the value", "INFO", "k", std::string("a\0b", 3)},
                      RefusalCase{"line break in the key", "INFO", "a\nb", "v"},
                      RefusalCase{"NUL in the key", "INFO", std::string("a\0b", 3), "v"},
                      RefusalCase{"'=' in the key", "INFO", "a=b", "v"},
                      RefusalCase{"key that reads as a section", "INFO", "[EVIL]", "v"},
                      RefusalCase{"key that reads as a comment", "INFO", ";k", "v"},
                      RefusalCase{"empty key", "INFO", "  ", "v"},
                      RefusalCase{"']' in the section", "IN]FO", "k", "v"},
                      RefusalCase{"line break in the section", "INFO\n", "k", "v"},
                      RefusalCase{"empty section", "", "k", "v"}));

TEST_F(IniFileTest, MissingFolderIsAFailure) {
    EXPECT_FALSE(WritePrivateProfileString("INFO", "k", "v", dir_ + "/no/such/ANR_INFO.ini"));
}

TEST_F(IniFileTest, ReplacedFileKeepsItsMode) {
    Put("[INFO]\nk=v\n");
    ASSERT_EQ(0, chmod(path_.c_str(), 0640));
    ASSERT_TRUE(WritePrivateProfileString("INFO", "k", "w", path_));
    struct stat st {};
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST_F(IniFileTest, WritesThroughASymbolicLink) {
    const std::string real = dir_ + "/real.ini";
    { std::ofstream(real) << "[INFO]\nk=v\n"; }
    ASSERT_EQ(0, symlink(real.c_str(), path_.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("INFO", "k", "w", path_));
    struct stat st {};
    ASSERT_EQ(0, lstat(path_.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("[INFO]\nk=w\n", Get());
}

TEST_F(IniFileTest, WritersAtTheSameTimeLoseNoEntry) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([this, i] {
            for (int round = 0; round < 5; ++round) {
                WritePrivateProfileString("INFO", "10.0.0." + std::to_string(i),
                                          std::to_string(round), path_);
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    for (int i = 0; i < 8; ++i) {
        std::string value;
        EXPECT_TRUE(ReadPrivateProfileString("INFO", "10.0.0." + std::to_string(i), path_, &value));
        EXPECT_EQ("4", value);
    }
    EXPECT_EQ(std::vector<std::string>{"ANR_INFO.ini"}, Files());
}

TEST_F(IniFileTest, ReadsBackWhatWasWritten) {
    Put("[OTHER]\nk=other\n[INFO]\n; k=comment\n  K = spaced value  \nempty=\n");
    std::string value;
    EXPECT_TRUE(ReadPrivateProfileString("info", "k", path_, &value));
    EXPECT_EQ("spaced value", value);
    EXPECT_TRUE(ReadPrivateProfileString("INFO", "empty", path_, &value));
    EXPECT_EQ("", value);
    EXPECT_TRUE(ReadPrivateProfileString("OTHER", "k", path_, &value));
    EXPECT_EQ("other", value);
    EXPECT_FALSE(ReadPrivateProfileString("INFO", "missing", path_, &value));
    EXPECT_FALSE(ReadPrivateProfileString("NONE", "k", path_, &value));
    EXPECT_FALSE(ReadPrivateProfileString("INFO", "k", dir_ + "/absent.ini", &value));

    ASSERT_TRUE(WritePrivateProfileString("INFO", "10.0.0.5", "192.168.1.20", path_));
    ASSERT_TRUE(WritePrivateProfileString("INFO", "10.0.0.6", "192.168.1.21", path_));
    ASSERT_TRUE(WritePrivateProfileString("INFO", "10.0.0.5", "192.168.1.22", path_));
    EXPECT_TRUE(ReadPrivateProfileString("INFO", "10.0.0.5", path_, &value));
    EXPECT_EQ("192.168.1.22", value);
    EXPECT_TRUE(ReadPrivateProfileString("INFO", "10.0.0.6", path_, &value));
    EXPECT_EQ("192.168.1.21", value);
}

}  // namespace
}  // namespace korb
