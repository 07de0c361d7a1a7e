-- Chat messages between users, as the service's message server treats them: each
-- gets the server's time stamp (a client's own delay elements are dropped), is kept
-- in the archive, is acknowledged to its sender with a delivery receipt when it asks
-- for one, and is copied to the sender's other connections. Prosody then delivers
-- it, or keeps it offline. "processed" (read) events to the message service mark
-- archived messages read and go on to the reader's other connections and to the
-- senders of what was read.
local st = require "util.stanza";
local jid = require "util.jid";
local id = require "util.id";

local lib = module:require("zalvo_common");
local imlib = module:require("zalvo_im");

local RECEIPTS = "urn:xmpp:receipts";
local DELAY = "urn:xmpp:delay";
local message_service = "wymessage." .. lib.domain;

local function is_user(bare)
	local node, host = jid.split(bare);
	return node ~= nil and host == lib.domain and not node:find("riduzezezozo", 1, true);
end

local function other_sessions(bare, except_full)
	local list = {};
	for _, session in ipairs(lib.user_sessions(bare)) do
		if session.full_jid ~= except_full then list[#list + 1] = session; end
	end
	return list;
end

local function on_chat(event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type ~= "c2s" or stanza.attr.type ~= "chat" then return; end
	local sender_full = origin.full_jid;
	local sender = jid.bare(sender_full);
	local receiver = stanza.attr.to and jid.bare(stanza.attr.to) or sender;
	if not is_user(receiver) then return; end
	if imlib.take_rule("messages") then
		module:log("debug", "message %s lost by a test rule", stanza.attr.id or "");
		return true;
	end

	local stamp, ms = imlib.server_time();
	stanza:maptags(function(tag)
		if tag.name == "delay" then return nil; end
		return tag;
	end);
	stanza:tag("delay", { xmlns = DELAY, from = lib.domain, stamp = stamp }):up();

	local message_id = stanza.attr.id or "";
	imlib.append({
		id = message_id, from = sender, from_full = sender_full, to = receiver, ms = ms,
		stamp = stamp, processed = false, stanza = st.clone(stanza),
	});

	if stanza:get_child("request", RECEIPTS) then
		if imlib.take_rule("receipts") then
			module:log("debug", "receipt for %s withheld by a test rule", message_id);
		else
			origin.send(st.message({ from = lib.domain, to = sender_full, id = id.medium() })
				:tag("received", { xmlns = RECEIPTS, id = message_id }):up()
				:tag("delay", { xmlns = DELAY, from = lib.domain, stamp = stamp }):up());
		end
	end

	for _, session in ipairs(other_sessions(sender, sender_full)) do
		local copy = lib.event_message(session.full_jid, "/ruv/wymessage",
			st.stanza("userSendMsgSynchronize"):add_child(st.clone(stanza)), message_service);
		session.send(copy);
	end
	return nil;  -- Prosody delivers it (or keeps it offline)
end

module:hook("pre-message/bare", on_chat, 10);
module:hook("pre-message/full", on_chat, 10);

local function processed_lists(processed)
	local ids, withs = {}, {};
	if processed.attr.messageId then ids[#ids + 1] = processed.attr.messageId; end
	if processed.attr.with then withs[#withs + 1] = jid.bare(processed.attr.with); end
	for child in processed:childtags("messageId") do ids[#ids + 1] = child:get_text(); end
	for child in processed:childtags("with") do withs[#withs + 1] = jid.bare(child:get_text() or ""); end
	return ids, withs;
end

local function on_to_message_service(event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.to ~= message_service or origin.type ~= "c2s" then return; end
	local wy = stanza:get_child("wyEvent", lib.ns("/ruv/wymessage/state"));
	local processed = wy and wy:get_child("processed");
	if not processed then return; end
	local reader_full = origin.full_jid;
	local reader = jid.bare(reader_full);
	local ids, withs = processed_lists(processed);
	local wanted_ids, wanted_withs = {}, {};
	for _, v in ipairs(ids) do wanted_ids[v] = true; end
	for _, v in ipairs(withs) do wanted_withs[v] = true; end

	-- Mark what the reader received and has now read; note it per sender.
	local read_by_sender = {};
	for _, entry in ipairs(imlib.im.archive) do
		if entry.to == reader and not entry.processed
			and (wanted_withs[entry.from] or wanted_ids[entry.id]) then
			imlib.set_processed(entry);
			local list = read_by_sender[entry.from] or {};
			list[#list + 1] = entry.id;
			read_by_sender[entry.from] = list;
		end
	end

	for _, session in ipairs(other_sessions(reader, reader_full)) do
		session.send(lib.event_message(session.full_jid, "/ruv/wymessage/state",
			st.clone(processed), message_service));
	end
	for sender, read_ids in pairs(read_by_sender) do
		if sender ~= reader then
			local notice = st.stanza("processed");
			for _, read_id in ipairs(read_ids) do notice:text_tag("messageId", read_id); end
			local msg = lib.event_message(sender, "/ruv/wymessage/state", notice, message_service);
			lib.deliver(sender, msg);
		end
	end
	return true;
end

module:hook("pre-message/host", on_to_message_service, 10);
