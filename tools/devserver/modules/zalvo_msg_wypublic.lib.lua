-- Consultations: a visitor's chat message to a public account goes to one of the
-- account's staff members as coming from the account, with
-- <wyEvent xmlns=base/ruv/public><consult askerJID=visitor/></wyEvent>; a staff
-- member's answer (a message to the account carrying <consultResp askerJID=visitor/>)
-- goes to the visitor as coming from the account. Each is time-stamped, archived and
-- acknowledged like a chat message. Refused with an error, and neither delivered nor
-- archived: a message to an unknown account, to one that takes no messages, from
-- someone who does not follow it, when no one serves it, and an answer from someone
-- who does not serve it.
local st = require "util.stanza";
local jid_util = require "util.jid";
local id = require "util.id";

local lib = module:require("zalvo_common");
local publib = module:require("zalvo_public");
local imlib = module:require("zalvo_im");

local RECEIPTS = "urn:xmpp:receipts";
local DELAY = "urn:xmpp:delay";

-- The stanza without the client's delay, receipt request and public-account events,
-- with the server's stamp.
local function cleaned(stanza, stamp)
	local clean = st.clone(stanza);
	clean:maptags(function(tag)
		if tag.name == "delay" or (tag.name == "request" and tag.attr.xmlns == RECEIPTS) then
			return nil;
		end
		if tag.name == "wyEvent" and tag.attr.xmlns == lib.ns(publib.NS) then return nil; end
		return tag;
	end);
	clean:tag("delay", { xmlns = DELAY, from = lib.domain, stamp = stamp }):up();
	return clean;
end

local function consult_response(stanza)
	for wy in stanza:childtags("wyEvent", lib.ns(publib.NS)) do
		local resp = wy:get_child("consultResp");
		if resp and (resp.attr.askerJID or "") ~= "" then return resp.attr.askerJID; end
	end
	return nil;
end

return function(event, send)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type ~= "chat" or not origin or origin.type ~= "c2s" then return; end
	local sender_full = origin.full_jid;
	local sender = jid_util.bare(sender_full);
	local account = publib.find(jid_util.bare(stanza.attr.to or ""));
	if not account then
		send(st.error_reply(stanza, "cancel", "item-not-found", "no such public account"));
		return;
	end
	local asker = consult_response(stanza);
	local stamp, ms = imlib.server_time();
	local message_id = stanza.attr.id or id.medium();
	local clean = cleaned(stanza, stamp);
	local sent_as_is = st.clone(stanza);
	sent_as_is:maptags(function(tag)
		if tag.name == "delay" or (tag.name == "request" and tag.attr.xmlns == RECEIPTS) then return nil; end
		return tag;
	end);
	sent_as_is:tag("delay", { xmlns = DELAY, from = lib.domain, stamp = stamp }):up();

	local out, receiver;
	if asker then
		-- A staff member's answer to a visitor.
		if not publib.serves(account, sender) then
			send(st.error_reply(stanza, "auth", "forbidden", "not a staff member of the account"));
			return;
		end
		receiver = jid_util.bare(asker);
		out = st.clone(clean);
		out.attr.from, out.attr.to, out.attr.id = account.jid, receiver, message_id;
		imlib.append({ id = message_id, from = sender, from_full = sender_full, to = account.jid,
			ms = ms, stamp = stamp, processed = true, stanza = st.clone(sent_as_is) });
		imlib.append({ id = message_id, from = account.jid, from_full = account.jid, to = receiver,
			ms = ms, stamp = stamp, processed = false, stanza = st.clone(out) });
	else
		-- A visitor's question.
		if not account.interactive then
			send(st.error_reply(stanza, "cancel", "not-allowed", "the account takes no messages"));
			return;
		end
		if not publib.follows(account, sender) then
			send(st.error_reply(stanza, "auth", "forbidden", "not a follower of the account"));
			return;
		end
		receiver = publib.staff_for(account, sender);
		if not receiver then
			send(st.error_reply(stanza, "cancel", "service-unavailable", "no one serves the account"));
			return;
		end
		out = st.clone(clean);
		out.attr.from, out.attr.to, out.attr.id = account.jid, receiver, message_id;
		out:tag("wyEvent", { xmlns = lib.ns(publib.NS) })
			:tag("consult", { askerJID = sender_full }):up():up();
		imlib.append({ id = message_id, from = sender, from_full = sender_full, to = account.jid,
			ms = ms, stamp = stamp, processed = true, stanza = st.clone(sent_as_is) });
		imlib.append({ id = message_id, from = sender, from_full = sender_full, to = receiver,
			ms = ms, stamp = stamp, processed = false, stanza = st.clone(out) });
	end
	send(out);

	if stanza:get_child("request", RECEIPTS) then
		lib.deliver(sender_full, st.message({ from = lib.domain, to = sender_full, id = id.medium() })
			:tag("received", { xmlns = RECEIPTS, id = message_id }):up()
			:tag("delay", { xmlns = DELAY, from = lib.domain, stamp = stamp }):up());
	end
	for _, session in ipairs(lib.user_sessions(sender)) do
		if session.full_jid ~= sender_full then
			session.send(lib.event_message(session.full_jid, "/ruv/wymessage",
				st.stanza("userSendMsgSynchronize"):add_child(st.clone(sent_as_is)), "wymessage." .. lib.domain));
		end
	end
end
