-- The conference service's memory, shared by the "cti" service's conference
-- requests (zalvo_svc_cti_conf) and the control channel (zalvo_ctl_conf): every
-- conference with its members, the pushes that tell the members what changed, and
-- the bridge that calls the members by SIP.
--
-- A member's state: 1 not connected, 2 connecting, 3 connected, 5 removed. Its
-- role: 0 listens only (muted), 1 may speak, 2 chairman. Only the chairman (the
-- user who created the conference) changes a conference.
--
-- The bridge is a SIP user agent beside the server (option zalvo_conf_bridge, its
-- control URL): asked to call a member, it calls the member's number from the
-- conference's SIP account with "meet=<conference id>" in the call, and reports the
-- member's answer and hang-up back through the control channel
-- (POST /devctl/conf/member-state). Without a bridge, members stay connecting until
-- a test reports their state the same way.
local st = require "util.stanza";
local json = require "util.json";

local lib = module:require("zalvo_common");
local state = lib.state;

local M = {};

M.NS = "/ruv/cti";
M.service_jid = "cti." .. lib.domain;
local bridge_url = module:get_option_string("zalvo_conf_bridge", "");

function M.get()
	if not state.conferences then state.conferences = { by_serial = {}, order = {}, serial = 1000, member_id = 0 }; end
	return state.conferences;
end

function M.reset() state.conferences = nil; end

-- The SIP account of a user (what querysipaccount answers).
function M.sip_of(name)
	local account = state.accounts and state.accounts.get(name);
	if not account then return nil; end
	local sip = account.sip or {};
	return tostring(sip.username or account.mobile or name), account;
end

-- The bare JID of the user whose SIP account or mobile number is the number.
function M.user_of_number(number)
	if not state.accounts or not number or number == "" then return nil; end
	for _, name in ipairs(state.accounts.list()) do
		local sip, account = M.sip_of(name);
		if sip == number or (account and account.mobile == number) then return lib.user_jid(name); end
	end
	return nil;
end

function M.find(serial) return M.get().by_serial[tonumber(serial) or -1]; end

function M.find_by_id(id)
	for _, conf in pairs(M.get().by_serial) do
		if conf.id == id then return conf; end
	end
end

function M.member_by_id(conf, id)
	for _, m in ipairs(conf.members) do
		if m.id == tonumber(id) and m.state ~= 5 then return m; end
	end
end

function M.member_by_number(conf, number)
	for _, m in ipairs(conf.members) do
		if m.callNumber == number and m.state ~= 5 then return m; end
	end
end

function M.is_member(conf, who)
	if who == conf.chairman then return true; end
	for _, m in ipairs(conf.members) do
		if m.jid == who and m.state ~= 5 then return true; end
	end
	return false;
end

function M.add_member(conf, fields)
	local c = M.get();
	c.member_id = c.member_id + 1;
	local member = {
		id = c.member_id, sipAccount = fields.sipAccount or "", callNumber = fields.callNumber or "",
		name = fields.name or "", email = fields.email or "", role = fields.role or 1, state = 1,
	};
	if member.callNumber == "" then member.callNumber = member.sipAccount; end
	member.jid = M.user_of_number(member.sipAccount) or M.user_of_number(member.callNumber);
	conf.members[#conf.members + 1] = member;
	return member;
end

function M.create(chairman, fields)
	local c = M.get();
	c.serial = c.serial + 1;
	local conf = {
		serial = c.serial, id = "met" .. c.serial, chairman = chairman, subject = fields.subject or "",
		type = tonumber(fields.type) or 0, duration = tonumber(fields.duration) or 30,
		startTime = fields.startTime or "", chatRoomId = fields.chatRoomId or "",
		state = 1, members = {}, control = { ConfLock = "0", ConfMute = "0" },
		created_ms = lib.now_ms(),
	};
	c.by_serial[conf.serial] = conf;
	c.order[#c.order + 1] = conf.serial;
	return conf;
end

-- Everyone who hears about the conference: the chairman and every member who is a user.
function M.audience(conf)
	local seen, list = {}, {};
	local function add(jid)
		if jid and not seen[jid] then seen[jid] = true; list[#list + 1] = jid; end
	end
	add(conf.chairman);
	for _, m in ipairs(conf.members) do add(m.jid); end
	return list;
end

local function push(conf, payload, extra)
	local targets = M.audience(conf);
	for _, jid in ipairs(extra or {}) do targets[#targets + 1] = jid; end
	for _, to in ipairs(targets) do
		local msg = lib.event_message(to, M.NS, payload, M.service_jid);
		lib.deliver(to, msg);
	end
end

local function online_count(conf)
	local n = 0;
	for _, m in ipairs(conf.members) do if m.state == 3 then n = n + 1; end end
	return n;
end

function M.participator(m)
	return st.stanza("participator", {
		id = tostring(m.id), role = tostring(m.role), state = tostring(m.state),
		sipAccount = m.sipAccount, callNumber = m.callNumber, name = m.name,
	});
end

-- Tells everyone about the member's new state or role; a removed member hears it too.
function M.push_member(conf, m)
	local payload = st.stanza("conferenceMemberState")
		:text_tag("serialNumber", tostring(conf.serial))
		:text_tag("conferenceId", conf.id)
		:text_tag("onlineCount", tostring(online_count(conf)));
	payload:add_child(M.participator(m));
	push(conf, payload, m.state == 5 and m.jid and { m.jid } or nil);
end

-- "conferenceState" with the kind (5: the conference exists).
function M.push_state(conf, kind)
	local attributes = "Theme=" .. conf.subject .. "\r\nStartTime=" .. conf.startTime .. "\r\n";
	local payload = st.stanza("conferenceState")
		:text_tag("conferenceId", conf.id)
		:text_tag("serialNumber", tostring(conf.serial))
		:text_tag("state", tostring(kind))
		:text_tag("attibutes", attributes);
	push(conf, payload);
end

local function bridge(command, conf, m)
	if bridge_url == "" then return; end
	local body = json.encode({
		command = command, serial = conf.serial, conference = conf.id,
		number = m and m.callNumber or "", member = m and m.id or 0,
		muted = m and m.role == 0 or false,
	});
	require "net.http".request(bridge_url, { method = "POST", body = body,
		headers = { ["Content-Type"] = "application/json" } }, function(_, code)
		if code ~= 200 then module:log("warn", "conference bridge %s: HTTP %s", command, tostring(code)); end
	end);
end

function M.set_member_state(conf, m, new_state)
	if m.state == new_state then return; end
	m.state = new_state;
	M.push_member(conf, m);
end

-- The bridge calls the member; it is connecting until the bridge reports.
function M.call(conf, m)
	if conf.state == 3 or m.state == 5 then return; end
	conf.state = 2;
	M.set_member_state(conf, m, 2);
	bridge("call", conf, m);
end

function M.remove(conf, m)
	bridge("hangup", conf, m);
	M.set_member_state(conf, m, 5);
end

function M.set_role(conf, m, role)
	m.role = role;
	bridge("mute", conf, m);
	M.push_member(conf, m);
end

-- Ends the conference: every member is hung up and removed.
function M.finish(conf)
	for _, m in ipairs(conf.members) do
		if m.state ~= 5 then M.remove(conf, m); end
	end
	conf.state = 3;
	conf.ended_ms = lib.now_ms();
end

-- The bridge's (or a test's) report: 3 answered, 1 hung up or not reached.
function M.report(conf, number, new_state)
	local m = M.member_by_number(conf, number);
	if not m then return nil; end
	if conf.state == 3 then return m; end
	M.set_member_state(conf, m, new_state);
	return m;
end

return M;
