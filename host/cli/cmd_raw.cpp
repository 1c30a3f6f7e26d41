// mbhost raw HEX... : any request, station byte first, the CRC added by
// mbhost; the answer in hexadecimal and decoded as far as mbhost knows the
// function. Station 0 broadcasts: sent once, no answer awaited.
#include <cstdio>

#include "check/check.h"
#include "cli/device_decode.h"
#include "cli/device_request.h"
#include "cli/session.h"

namespace host {
namespace {

constexpr size_t kMinRequest = 2;           // station and function
constexpr size_t kMaxRequest = kMaxAdu - 2; // room for the CRC

void PrintAnswer(const Session &s, const std::vector<uint8_t> &request, const DeviceAnswer &answer) {
    const std::string sent = HexBytes(request.data(), static_cast<int32_t>(request.size()));
    const std::string got = HexBytes(answer.Frame.data(), static_cast<int32_t>(answer.Frame.size()));
    const std::vector<std::string> lines = DecodeAnswer(request, answer.Frame);
    if (s.Opts.Json) {
        std::printf("{\"command\":\"raw\",\"ok\":%s,\"request\":%s,\"answer\":%s,\"decoded\":[",
                    answer.What == Heard::Answer ? "true" : "false", JsonString(sent).c_str(), JsonString(got).c_str());
        for (size_t i = 0; i < lines.size(); ++i) {
            std::printf("%s%s", i == 0 ? "" : ",", JsonString(lines[i]).c_str());
        }
        std::printf("]}\n");
        return;
    }
    std::printf("answer %s\n", got.c_str());
    for (const std::string &line : lines) {
        std::printf("  %s\n", line.c_str());
    }
}

} // namespace

int RunRaw(Session *s) {
    std::vector<uint8_t> request;
    std::string error;
    if (!ParseHexBytes(s->Opts.Args, &request, &error)) {
        return Complain(error, kExitUsage);
    }
    if (request.size() < kMinRequest || request.size() > kMaxRequest) {
        return Complain("raw takes the request from station byte to the last data byte, 2 to " +
                            std::to_string(kMaxRequest) + " bytes (mbhost adds the CRC), not " +
                            std::to_string(request.size()),
                        kExitUsage);
    }
    const DeviceAnswer answer = Ask(&s->Port, s->Opts, request);
    if (answer.What == Heard::Unanswered) {
        if (s->Opts.Json) {
            std::printf("{\"command\":\"raw\",\"ok\":true,\"request\":%s,\"answer\":null}\n",
                        JsonString(HexBytes(request.data(), static_cast<int32_t>(request.size()))).c_str());
        } else {
            std::printf("broadcast sent; no station answers station 0\n");
        }
        return kExitOk;
    }
    if (answer.What == Heard::Answer || answer.What == Heard::Exception) {
        PrintAnswer(*s, request, answer);
    }
    if (answer.What != Heard::Answer) {
        const std::string why = DescribeHeard(answer, s->Opts, request[0]);
        if (s->Opts.Json && answer.What != Heard::Exception) {
            std::printf("{\"command\":\"raw\",\"ok\":false,\"error\":%s}\n", JsonString(why).c_str());
        }
        return Complain("raw request failed: " + why, kExitFailed);
    }
    return kExitOk;
}

} // namespace host
