// A stand-in native messaging host for the diagnosis's bridge tests: reads
// one request frame and answers with the frame QRB_FAKE_HOST_ANSWER holds,
// or ends without a word when it holds "none".
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

int main() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    uint32_t length = 0;
    DWORD got = 0;
    if (!ReadFile(in, &length, 4, &got, nullptr) || got != 4) return 1;
    std::string request(length, '\0');
    for (DWORD done = 0; done < length; done += got)
        if (!ReadFile(in, &request[done], length - done, &got, nullptr) || !got) return 1;
    const char* answer = getenv("QRB_FAKE_HOST_ANSWER");
    if (!answer || std::string(answer) == "none") return 0;
    const uint32_t n = static_cast<uint32_t>(strlen(answer));
    DWORD written = 0;
    WriteFile(out, &n, 4, &written, nullptr);
    WriteFile(out, answer, n, &written, nullptr);
    // Until stdin closes, as a real host.
    char rest[64];
    while (ReadFile(in, rest, sizeof(rest), &got, nullptr) && got) {
    }
    return 0;
}
