# private-cupsd.sh - sourced by the shell tests (POSIX sh): a CUPS scheduler
# of the test's own, with its configuration, spool, cache and logs under one
# directory and nothing of the system's.
#
#   start_private_cupsd DIR LISTEN [LINE...]
#       LISTEN is a socket path or 127.0.0.1:PORT; each LINE is added to
#       cups-files.conf (e.g. "FileDevice Yes").  Sets cupsd_pid; the log is
#       DIR/log/error_log.  Returns 1 when the scheduler does not come up.
#   stop_private_cupsd
#       Stops it (nothing when none was started).

cupsd_pid=""

start_private_cupsd() {
    pc_dir=$1 pc_listen=$2
    shift 2
    mkdir -p "$pc_dir/conf" "$pc_dir/cache" "$pc_dir/state" "$pc_dir/spool" "$pc_dir/tmp" \
        "$pc_dir/log"
    chmod 755 "$pc_dir" "$pc_dir/conf"
    chmod 1777 "$pc_dir/tmp"
    cat >"$pc_dir/conf/cupsd.conf" <<CONF
Listen $pc_listen
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    {
        cat <<CONF
ServerRoot $pc_dir/conf
CacheDir $pc_dir/cache
StateDir $pc_dir/state
RequestRoot $pc_dir/spool
TempDir $pc_dir/tmp
AccessLog $pc_dir/log/access_log
ErrorLog $pc_dir/log/error_log
PageLog $pc_dir/log/page_log
Printcap $pc_dir/printcap
SystemGroup root
CONF
        for pc_line in "$@"; do echo "$pc_line"; done
    } >"$pc_dir/conf/cups-files.conf"
    /usr/sbin/cupsd -f -c "$pc_dir/conf/cupsd.conf" -s "$pc_dir/conf/cups-files.conf" &
    cupsd_pid=$!
    pc_n=0
    until CUPS_SERVER=$pc_listen CUPS_ENCRYPTION=Never lpstat -r 2>/dev/null |
        grep -q 'is running'; do
        pc_n=$((pc_n + 1))
        [ $pc_n -le 200 ] && kill -0 "$cupsd_pid" 2>/dev/null || return 1
        sleep 0.05
    done
}

stop_private_cupsd() {
    [ -n "$cupsd_pid" ] || return 0
    kill -TERM "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
    cupsd_pid=""
}
