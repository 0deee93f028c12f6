#include "transmit/ReadDumpFile.h"

FileRead ReadDumpFile(std::FILE* file, unsigned char* block, std::uint32_t capacity,
                      std::uint32_t& length) {
    length = static_cast<std::uint32_t>(std::fread(block, 1, capacity, file));
    // One byte more tells a file that fills the block from one that is larger.
    const bool more = length == capacity && std::fgetc(file) != EOF;
    const bool readError = std::ferror(file) != 0;
    const bool closed = std::fclose(file) == 0;
    if (length == 0 || readError) return FileRead::Failed;
    if (!closed) return FileRead::CloseFailed;
    return more ? FileRead::TooLarge : FileRead::Ok;
}
