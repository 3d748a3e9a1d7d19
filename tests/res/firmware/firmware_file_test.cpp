// The one reader of firmware files, on every kind of path a user may name.
#include "res/firmware/firmware_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/firmware_files.h"

namespace zepo::res {
namespace {

class FirmwareFileTest : public ::testing::Test {
  protected:
    // The result of reading `path`, which must not block.
    FirmwareFileResult Read(const std::string& path) {
        FirmwareFileResult result = FirmwareFileError{};
        EXPECT_TRUE(files.RunsUnblocked([&] { result = ReadFirmwareFile(path); })) << path << " blocked";
        return result;
    }

    // The error reading `path` gives; a failure when it gives an image.
    std::string ErrorText(const std::string& path) {
        const FirmwareFileResult result = Read(path);
        const auto* error = std::get_if<FirmwareFileError>(&result);
        if (error == nullptr) {
            ADD_FAILURE() << path << " gave an image";
            return {};
        }
        EXPECT_EQ(error->path, path);
        return error->Text();
    }

    test::FirmwareFiles files{"reader"};
};

TEST_F(FirmwareFileTest, ARegularFileOfTheImagesSizeGivesItsBytes) {
    const FirmwareFileResult result = Read(files.RightSize());
    const auto* image = std::get_if<std::vector<std::uint8_t>>(&result);
    ASSERT_NE(image, nullptr) << std::get<FirmwareFileError>(result).Text();
    EXPECT_EQ(*image, files.Image());
}

TEST_F(FirmwareFileTest, EveryOtherPathIsRefusedNamingItAndWhatIsWrong) {
    std::vector<test::RefusedFile> cases = files.Refused();
#ifndef _WIN32
    // The system's own reason comes through (Windows says "No such file or directory" here).
    cases.push_back({files.RightSize() + "/inside", "cannot be read: Not a directory"});
#endif
    for (const test::RefusedFile& c : cases)
        EXPECT_EQ(ErrorText(c.path), c.path + " " + c.problem);
}

}  // namespace
}  // namespace zepo::res
