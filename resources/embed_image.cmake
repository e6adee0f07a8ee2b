# Writes OUTPUT, a C++ source whose function FUNCTION gives the bytes of the file INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}.
#include \"resources/images.h\"

namespace {

constexpr unsigned char bytes[] = {
    ${bytes}
};

}  // namespace

ImageBytes ${FUNCTION}()
{
    return bytes;
}
")
