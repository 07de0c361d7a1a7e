-- Room messages: a member's chat message to a room JID is time-stamped, kept in the
-- archive, acknowledged to the sender and sent on to every other member as coming
-- from room/<sender's user name>. A message from someone who is not a member is
-- refused with "forbidden" and goes nowhere.
local st = require "util.stanza";
local jid_util = require "util.jid";
local id = require "util.id";

local lib = module:require("zalvo_common");
local rooms = module:require("zalvo_rooms");
local imlib = module:require("zalvo_im");

local RECEIPTS = "urn:xmpp:receipts";
local DELAY = "urn:xmpp:delay";

return function(event, send)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type ~= "chat" or not origin or origin.type ~= "c2s" then return; end
	local sender_full = origin.full_jid;
	local sender = jid_util.bare(sender_full);
	local room = rooms.find(stanza.attr.to);
	if not room or not rooms.is_member(room, sender) then
		send(st.error_reply(stanza, "auth", "forbidden", "not a member of the room"));
		return;
	end
	local stamp, ms = imlib.server_time();
	local message_id = stanza.attr.id or id.medium();
	local clean = st.clone(stanza);
	clean:maptags(function(tag)
		if tag.name == "delay" or (tag.name == "request" and tag.attr.xmlns == RECEIPTS) then
			return nil;
		end
		return tag;
	end);
	clean:tag("delay", { xmlns = DELAY, from = lib.domain, stamp = stamp }):up();
	imlib.append({ id = message_id, from = sender, from_full = sender_full, to = room.jid, ms = ms,
		stamp = stamp, processed = true, stanza = st.clone(clean) });

	local as = room.jid .. "/" .. (jid_util.node(sender) or "");
	for _, member in ipairs(room.members) do
		if member ~= sender then
			local copy = st.clone(clean);
			copy.attr.from, copy.attr.to, copy.attr.id = as, member, message_id;
			imlib.append({ id = message_id, from = room.jid, from_full = as, to = member, ms = ms,
				stamp = stamp, processed = false, stanza = st.clone(copy) });
			send(copy);
		end
	end

	if stanza:get_child("request", RECEIPTS) then
		lib.deliver(sender_full, st.message({ from = lib.domain, to = sender_full, id = id.medium() })
			:tag("received", { xmlns = RECEIPTS, id = message_id }):up()
			:tag("delay", { xmlns = DELAY, from = lib.domain, stamp = stamp }):up());
	end
	for _, session in ipairs(lib.user_sessions(sender)) do
		if session.full_jid ~= sender_full then
			session.send(lib.event_message(session.full_jid, "/ruv/wymessage",
				st.stanza("userSendMsgSynchronize"):add_child(st.clone(clean)), "wymessage." .. lib.domain));
		end
	end
end
