// A selection owner for the X11 tests, for what xclip and xsel cannot do:
// offer a chosen TARGETS list, refuse a target, never answer, carry a chosen
// WM_CLASS, answer late, send by increments slowly, after a stall, or without
// end. Prints "ready" once it owns the selection, "request NAME" for every
// SelectionRequest it reads, "holding" when it holds back a held answer and
// "stalled" when it stops before the first chunk of an incremental transfer
// (SIGUSR1 goes on with either), "done" when such a transfer ended and
// "error CODE" for every X error it is sent. Runs until killed or the
// selection is lost and no incremental transfer is under way.
//
//   x11_peer SELECTION [--wm-class-hex HEX] [--targets NAME,NAME|--refuse-targets]
//            [--targets-format 8|32] [--hold-targets 1] [--claim-on-signal 1]
//            [--chunk BYTES] [--chunk-delay-ms MS] [--stall 1]
//            [--target NAME=text:TEXT|held:TEXT|file:PATH|incr:TEXT|incr-file:PATH|endless|refuse|silent]...
//
// held answers TEXT once SIGUSR1 comes, reading no other event meanwhile;
// --hold-targets 1 holds the TARGETS answer the same way. --claim-on-signal 1
// prints "waiting" and claims the selection only when SIGUSR1 comes.
// incr sends TEXT by increments of --chunk bytes (default 100), waiting
// --chunk-delay-ms before each; incr-file sends the file's bytes so;
// endless sends chunks of 'E' forever.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <thread>

#include <xcb/xcb.h>

#include "file_text.hpp"
#include "selection_notify.hpp"

namespace {

struct Reply {
    std::string mode;  // text, held, file, incr, endless, refuse, silent
    std::string data;
};

// The incremental transfer under way: the next chunk is written when the
// requestor deletes the property.
struct Incremental {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    std::string data;
    bool endless = false;
    bool started = false;  // the INCR property was taken, chunks are going
    std::size_t offset = 0;
    bool finished = false;  // the zero-length chunk was written
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
    auto* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!r)
        return "?";
    std::string name(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r));
    std::free(r);
    return name;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(sep, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x11_peer SELECTION [options]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    const xcb_atom_t selection = intern(c, argv[1]);
    const xcb_atom_t targets_atom = intern(c, "TARGETS");
    std::string wm_class;
    bool refuse_targets = false;
    int targets_format = 32;
    std::vector<std::string> target_names;
    bool explicit_targets = false;
    std::map<xcb_atom_t, Reply> replies;
    std::size_t chunk = 100;
    int chunk_delay_ms = 0;
    bool stall = false;
    bool hold_targets = false;
    bool claim_on_signal = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--chunk") {
            chunk = std::stoul(value);
        } else if (flag == "--chunk-delay-ms") {
            chunk_delay_ms = std::atoi(value.c_str());
        } else if (flag == "--stall") {
            stall = value == "1";
        } else if (flag == "--hold-targets") {
            hold_targets = value == "1";
        } else if (flag == "--claim-on-signal") {
            claim_on_signal = value == "1";
        } else if (flag == "--wm-class-hex") {
            wm_class = from_hex(value);
        } else if (flag == "--targets") {
            target_names = split(value, ',');
            explicit_targets = true;
        } else if (flag == "--refuse-targets") {
            refuse_targets = true;
        } else if (flag == "--targets-format") {
            targets_format = std::atoi(value.c_str());
        } else if (flag == "--target") {
            std::size_t eq = value.find('=');
            std::string name = value.substr(0, eq), spec = value.substr(eq + 1);
            std::size_t colon = spec.find(':');
            Reply reply{spec.substr(0, colon), colon == std::string::npos ? "" : spec.substr(colon + 1)};
            if (reply.mode == "file" || reply.mode == "incr-file")
                reply.data = stashel::testing::read_file(reply.data);
            if (reply.mode == "incr-file")
                reply.mode = "incr";
            replies[intern(c, name)] = reply;
            if (!explicit_targets)
                target_names.push_back(name);
        }
    }
    std::vector<xcb_atom_t> offered{targets_atom};
    if (explicit_targets)
        offered.clear();
    for (auto& name : target_names)
        offered.push_back(intern(c, name));

    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    if (!wm_class.empty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.size(),
                            wm_class.data());
    // Blocked from here on, so a SIGUSR1 sent before a wait is kept for sigwait.
    sigset_t resume;
    sigemptyset(&resume);
    sigaddset(&resume, SIGUSR1);
    sigprocmask(SIG_BLOCK, &resume, nullptr);
    auto wait_for_resume = [&] {
        int signal = 0;
        sigwait(&resume, &signal);
    };
    if (claim_on_signal) {
        xcb_flush(c);
        say("waiting");
        wait_for_resume();
    }
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns)
        return 1;
    const xcb_atom_t incr_atom = intern(c, "INCR");
    say("ready");

    std::optional<Incremental> incremental;
    bool lost = false;
    auto end_incremental = [&] {
        incremental.reset();
        say("done");
    };
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const int type = event->response_type & 0x7f;
        if (event->response_type == 0) {
            say("error " + std::to_string(reinterpret_cast<xcb_generic_error_t*>(event)->error_code));
            // BadWindow: the requestor is gone, and with it the transfer.
            if (incremental && reinterpret_cast<xcb_generic_error_t*>(event)->error_code == XCB_WINDOW)
                end_incremental();
        } else if (type == XCB_SELECTION_CLEAR) {
            say("clear");
            lost = true;
        } else if (type == XCB_PROPERTY_NOTIFY && incremental) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            Incremental& t = *incremental;
            if (notify->window == t.requestor && notify->atom == t.property &&
                notify->state == XCB_PROPERTY_DELETE) {
                if (t.finished) {
                    end_incremental();
                } else {
                    if (!t.started && stall) {
                        say("stalled");
                        wait_for_resume();
                    }
                    t.started = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(chunk_delay_ms));
                    std::string piece = t.endless ? std::string(chunk, 'E') : t.data.substr(t.offset, chunk);
                    t.offset += piece.size();
                    t.finished = piece.empty();
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, piece.size(),
                                        piece.data());
                    xcb_flush(c);
                }
            }
        }
        if (lost && !incremental) {
            std::free(event);
            break;
        }
        if (type != XCB_SELECTION_REQUEST) {
            std::free(event);
            continue;
        }
        auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        std::printf("request %s\n", atom_name(c, request->target).c_str());
        std::fflush(stdout);
        xcb_atom_t property = request->property;
        auto found = replies.find(request->target);
        if (found != replies.end() && found->second.mode == "silent") {
            std::free(event);
            continue;
        }
        if (request->target == targets_atom && !refuse_targets) {
            if (hold_targets) {
                say("holding");
                wait_for_resume();
            }
            if (targets_format == 32) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                    offered.size(), offered.data());
            } else {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 8,
                                    offered.size() * 4, offered.data());
            }
        } else if (found != replies.end() && (found->second.mode == "incr" || found->second.mode == "endless") &&
                   !incremental) {
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &mask);
            incremental = Incremental{.requestor = request->requestor,
                                      .property = property,
                                      .type = request->target,
                                      .data = found->second.data,
                                      .endless = found->second.mode == "endless"};
            const std::uint32_t size =
                incremental->endless ? static_cast<std::uint32_t>(chunk) : static_cast<std::uint32_t>(incremental->data.size());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, incr_atom, 32, 1, &size);
        } else if (found != replies.end() && found->second.mode != "refuse" && found->second.mode != "incr" &&
                   found->second.mode != "endless") {
            if (found->second.mode == "held") {
                say("holding");
                wait_for_resume();
            }
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                found->second.data.size(), found->second.data.data());
        } else {
            property = XCB_NONE;
        }
        stashel::testing::send_selection_notify(c, *request, property);
        xcb_flush(c);
        std::free(event);
    }
    // A round trip, so that the last answer is handled before the connection
    // closes: the server may drop what is still unread from a client it
    // finds gone.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return 0;
}
