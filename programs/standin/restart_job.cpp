#include "restart_job.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tv::standin {
namespace {

constexpr char Systemd[] = "org.freedesktop.systemd1";

// systemd's own bus for root, which needs no D-Bus daemon; else the system bus.
sd_bus* SystemdBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, "unix:path=/run/systemd/private") >= 0 &&
        sd_bus_start(bus) >= 0) {
        return bus;
    }
    sd_bus_unref(bus);
    bus = nullptr;
    return sd_bus_open_system(&bus) >= 0 ? bus : nullptr;
}

} // namespace

bool RestartComing(unsigned descriptors) {
    if (getenv("NOTIFY_SOCKET") == nullptr) {
        return false;
    }
    sd_bus* bus = SystemdBus();
    if (bus == nullptr) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    char* unit = nullptr;
    if (sd_bus_call_method(bus, Systemd, "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "GetUnitByPID", &error, &reply, "u",
                           uint32_t(getpid())) >= 0 &&
        sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr) {
        unit = strdup(path);
    }
    sd_bus_message_unref(reply);
    reply = nullptr;
    sd_bus_error_free(&error);
    bool restart = false;
    uint32_t storeMax = 0;
    uint32_t job = 0;
    const char* jobPath = nullptr;
    if (unit != nullptr &&
        sd_bus_get_property(bus, Systemd, unit, "org.freedesktop.systemd1.Unit", "Job", &error,
                            &reply, "(uo)") >= 0 &&
        sd_bus_message_read(reply, "(uo)", &job, &jobPath) >= 0 && job != 0 && jobPath != nullptr) {
        char* type = nullptr;
        sd_bus_error_free(&error);
        if (sd_bus_get_property_string(bus, Systemd, jobPath, "org.freedesktop.systemd1.Job",
                                       "JobType", &error, &type) >= 0) {
            restart = std::strcmp(type, "restart") == 0 || std::strcmp(type, "try-restart") == 0;
        }
        free(type);
        sd_bus_error_free(&error);
        sd_bus_get_property_trivial(bus, Systemd, unit, "org.freedesktop.systemd1.Service",
                                    "FileDescriptorStoreMax", &error, 'u', &storeMax);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    free(unit);
    sd_bus_flush_close_unref(bus);
    return restart && storeMax >= descriptors;
}

} // namespace tv::standin
