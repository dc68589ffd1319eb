# Sourced by the scripts that need an X server of their own.

xvfb_pid=

# Starts Xvfb in its own session, so that Ctrl-C in the terminal stops the
# script's programs in order while the server they still talk to stays up.
# -displayfd names a free display once the server is ready; DISPLAY is then
# exported. $1: a path for the fifo that carries the display's number;
# $2: the screen as WIDTHxHEIGHTxDEPTH.
start_private_xvfb() {
  local number
  mkfifo -m 600 "$1"
  setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 "$2" 3>"$1" >/dev/null 2>&1 &
  xvfb_pid=$!
  if ! read -r -t 20 number <"$1" || [ -z "$number" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

stop_private_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
