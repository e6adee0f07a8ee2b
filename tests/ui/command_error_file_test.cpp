// The file the password command writes its standard error to: the lines since the last look, a
// last line without its end too, and no more than the last 64 KiB of them.
#include "ui/command_error_file.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <string>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void Write(const CommandErrorFile& file, const std::string& text)
{
    ASSERT_EQ(::write(file.Descriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(CommandErrorFileTest, GivesTheLinesWrittenSinceTheLastLook)
{
    CommandErrorFile file;
    ASSERT_GE(file.Descriptor(), 0) << file.Failure().toStdString();
    EXPECT_THAT(file.TakeLines(), IsEmpty());
    Write(file, "first\r\nsecond\nhalf");
    EXPECT_THAT(file.TakeLines(), ElementsAre("first", "second", "half"));
    EXPECT_THAT(file.TakeLines(), IsEmpty());
    Write(file, "\n\nthird\n");
    EXPECT_THAT(file.TakeLines(), ElementsAre("", "third"));
    Write(file, "fourth");
    EXPECT_THAT(file.TakeLines(), ElementsAre("fourth"));
    Write(file, "\n");
    EXPECT_THAT(file.TakeLines(), IsEmpty()) << "the end of the line taken already";
    Write(file, "\nfifth\n");
    EXPECT_THAT(file.TakeLines(), ElementsAre("", "fifth"));
}

TEST(CommandErrorFileTest, KeepsTheLastWholeLinesOfMoreThan64KiB)
{
    CommandErrorFile file;
    ASSERT_GE(file.Descriptor(), 0) << file.Failure().toStdString();
    Write(file, "seen\n");
    ASSERT_THAT(file.TakeLines(), ElementsAre("seen"));
    // 100 lines of 1 KiB, each its number and a filling, and a short one: the last 64 KiB begin
    // inside line 36, which goes whole.
    std::string text;
    for (int i = 0; i < 100; ++i) {
        const std::string number = std::to_string(i) + " ";
        text += number + std::string(1023 - number.size(), 'x') + "\n";
    }
    Write(file, text + "tail\n");
    const QStringList lines = file.TakeLines();
    ASSERT_EQ(lines.size(), 65);
    EXPECT_EQ(lines[0].toStdString(), "(37888 bytes left out; the last 64517 bytes follow)");
    EXPECT_TRUE(lines[1].startsWith("37 ")) << lines[1].left(8).toStdString();
    EXPECT_TRUE(lines[63].startsWith("99 ")) << lines[63].left(8).toStdString();
    EXPECT_EQ(lines[64], "tail");
    Write(file, "after\n");
    EXPECT_THAT(file.TakeLines(), ElementsAre("after"));
}

}  // namespace
