// mbhost ident [--object N] (function 43/14, read device identification)
// and mbhost id (function 17, report server ID), sent by mbhost itself.
#include <cstdio>
#include <map>

#include "check/check.h"
#include "cli/device_decode.h"
#include "cli/device_request.h"
#include "cli/session.h"

namespace host {
namespace {

// Asks a station who it is in two ways: by its identification objects, or by its server ID. For
// the objects, RunIdent has ReadIdentity collect everything into one Identity and prints it once
// the whole reading has succeeded. ReadIdentity asks for a single object or walks the categories,
// where ReadCategory repeats AskIdent until the device has no more to send. RunServerId needs just
// one request and one answer. Failures of either command after the station is known end in Fail.
constexpr uint8_t kBasic = 1;
constexpr uint8_t kExtended = 3;
constexpr uint8_t kOneObject = 4;
// The level without its top bit: 0x83 and 0x03 both give 3, extended.
constexpr uint8_t kCategoryMask = 0x7F;
// The first object of each category: basic, regular, extended.
constexpr uint8_t kFirstObject[] = {0x00, 0x00, 0x03, 0x80};
// One slot for each value of a uint8_t, so an object id from the wire always fits as an index.
constexpr int kObjectIds = 256;

struct Identity {
    // Overwritten by each answer, unlike Objects, so it holds the level of the latest one.
    uint8_t Conformity = 0;
    std::map<uint8_t, std::string> Objects; // by id; the first answer that gives one wins
};

// One request and one parsed answer. *a may be used only after true; on false *error says whether
// the exchange failed or the frame could not be parsed.
bool AskIdent(Session *s, uint8_t station, uint8_t code, uint8_t object, IdentAnswer *a, std::string *error) {
    const DeviceAnswer answer = Ask(&s->Port, s->Opts, {station, kFcEncapsulated, kMeiReadDeviceId, code, object});
    if (answer.What != Heard::Answer) {
        *error = DescribeHeard(answer, s->Opts, station);
        return false;
    }
    if (!ParseIdentAnswer(answer.Frame, a)) {
        *error = "station " + std::to_string(station) +
                 " answered 43/14 with a frame that is no device "
                 "identification: " +
                 HexBytes(answer.Frame.data(), static_cast<int32_t>(answer.Frame.size()));
        return false;
    }
    return true;
}

// One category in stream access: as many answers as "more follows" asks,
// each from the object the last one named. A device that names an object
// already asked for would go round for ever: that fails.
bool ReadCategory(Session *s, uint8_t station, uint8_t code, Identity *id, std::string *error) {
    // The marks belong to this one category, so reading regular from object 0x00 is no circle
    // although basic began there too. Each pass marks a new id, which limits a category to 256
    // requests.
    bool asked[kObjectIds] = {};
    // code must be 1 to 3; kOneObject lies beyond the end of the table.
    uint8_t object = kFirstObject[code];
    for (;;) {
        asked[object] = true;
        IdentAnswer a;
        if (!AskIdent(s, station, code, object, &a, error)) {
            return false;
        }
        id->Conformity = a.Conformity;
        for (const IdentObject &o : a.Objects) {
            id->Objects.emplace(o.Id, o.Value);
        }
        // Checked before Next, which is used only when more follows.
        if (!a.More) {
            return true;
        }
        if (asked[a.Next]) {
            *error = "station " + std::to_string(station) +
                     " streams its identification in a circle: more follows "
                     "from object " +
                     HexBytes(&a.Next, 1) + ", which was asked for already";
            return false;
        }
        object = a.Next;
    }
}

// Every category up to the one the conformity level of the basic answer names.
bool ReadIdentity(Session *s, uint8_t station, Identity *id, std::string *error) {
    // A negative IdentObject means that no single object was asked for. Otherwise one answer is
    // enough, and neither the categories nor "more follows" play a part.
    if (s->Opts.IdentObject >= 0) {
        IdentAnswer a;
        if (!AskIdent(s, station, kOneObject, static_cast<uint8_t>(s->Opts.IdentObject), &a, error)) {
            return false;
        }
        id->Conformity = a.Conformity;
        for (const IdentObject &o : a.Objects) {
            id->Objects.emplace(o.Id, o.Value);
        }
        return true;
    }
    if (!ReadCategory(s, station, kBasic, id, error)) {
        return false;
    }
    // Fixed before the loop, because the later categories overwrite Conformity. Level 0x82 gives
    // 2, so regular is read after basic and extended is not.
    const uint8_t highest = static_cast<uint8_t>(id->Conformity & kCategoryMask);
    // The second bound keeps a level above 3 from running past kFirstObject. If a later category
    // fails, the whole reading fails and the objects found so far are not printed.
    for (uint8_t code = kBasic + 1; code <= highest && code <= kExtended; ++code) {
        if (!ReadCategory(s, station, code, id, error)) {
            return false;
        }
    }
    return true;
}

void PrintIdentity(const Session &s, uint8_t station, const Identity &id) {
    if (s.Opts.Json) {
        std::printf("{\"command\":\"ident\",\"station\":%u,\"ok\":true,\"conformity\":%u,\"objects\":[", station,
                    id.Conformity);
        const char *comma = "";
        // The map runs in ascending order of id, whatever order the device sent the objects in.
        for (const auto &o : id.Objects) {
            const std::string hex =
                HexBytes(reinterpret_cast<const uint8_t *>(o.second.data()), static_cast<int32_t>(o.second.size()));
            // A value that is not printable becomes null, and hex carries the bytes in every case.
            std::printf("%s{\"id\":%u,\"name\":%s,\"value\":%s,\"hex\":%s}", comma, o.first,
                        JsonString(IdentObjectName(o.first)).c_str(),
                        IsPrintable(o.second) ? JsonString(o.second).c_str() : "null", JsonString(hex).c_str());
            comma = ",";
        }
        std::printf("]}\n");
        return;
    }
    std::printf("conformity level 0x%02X (%s)\n", id.Conformity, ConformityWords(id.Conformity).c_str());
    for (const auto &o : id.Objects) {
        // IdentObjectName gives an empty string for an id without a name; the generic word keeps
        // the column filled.
        const std::string name = *IdentObjectName(o.first) != '\0' ? IdentObjectName(o.first) : "object";
        std::printf("0x%02X %-20s %s\n", o.first, name.c_str(), ShowValue(o.second).c_str());
    }
}

// In JSON mode the reason goes to stdout as an object as well as to Complain, whose result becomes
// the exit status.
int Fail(const Session &s, const char *command, const std::string &why) {
    if (s.Opts.Json) {
        std::printf("{\"command\":\"%s\",\"ok\":false,\"error\":%s}\n", command, JsonString(why).c_str());
    }
    return Complain(std::string(command) + " failed: " + why, kExitFailed);
}

// The raw bytes are always shown, because the layout of a server ID depends on the device. The
// split into ID, run indicator and additional data appears only if the parser found an indicator.
void PrintServerId(const Session &s, uint8_t station, const ServerIdAnswer &a) {
    const std::string hex = HexBytes(a.Data.data(), static_cast<int32_t>(a.Data.size()));
    if (s.Opts.Json) {
        std::printf("{\"command\":\"id\",\"station\":%u,\"ok\":true,\"data\":%s", station, JsonString(hex).c_str());
        if (a.HasRunIndicator) {
            std::printf(",\"serverId\":%u,\"running\":%s,\"additional\":%s", a.Id, a.Running ? "true" : "false",
                        JsonString(ShowValue(a.Additional)).c_str());
        }
        std::printf("}\n");
        return;
    }
    std::printf("data (%zu bytes)    %s\n", a.Data.size(), hex.c_str());
    if (a.HasRunIndicator) {
        std::printf("server ID          0x%02X\nrun indicator      %s\n", a.Id, a.Running ? "ON" : "OFF");
        if (!a.Additional.empty()) {
            std::printf("additional data    %s\n", ShowValue(a.Additional).c_str());
        }
    }
}

} // namespace

int RunIdent(Session *s) {
    uint8_t station = 0;
    std::string error;
    if (!RequestStation(s->Opts, false, &station, &error)) {
        return Complain(error, kExitUsage);
    }
    Identity id;
    if (!ReadIdentity(s, station, &id, &error)) {
        return Fail(*s, "ident", error);
    }
    PrintIdentity(*s, station, id);
    return kExitOk;
}

// A station that cannot be determined is a usage error and nothing is sent; from the request on,
// each failure gives kExitFailed.
int RunServerId(Session *s) {
    uint8_t station = 0;
    std::string error;
    if (!RequestStation(s->Opts, false, &station, &error)) {
        return Complain(error, kExitUsage);
    }
    const DeviceAnswer answer = Ask(&s->Port, s->Opts, {station, kFcReportServerId});
    ServerIdAnswer a;
    if (answer.What != Heard::Answer) {
        return Fail(*s, "id", DescribeHeard(answer, s->Opts, station));
    }
    if (!ParseServerId(answer.Frame, &a)) {
        return Fail(*s, "id", "the answer's byte count does not match its length");
    }
    PrintServerId(*s, station, a);
    return kExitOk;
}

} // namespace host
