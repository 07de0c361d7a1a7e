-- Service "wyprivatecontact": the user's top contacts (zalvo_top holds them).
-- queryTopContact lists them; addTopContacts and deleteTopContacts change them,
-- answer an empty result and push the change to the user's connections.
local jid_util = require "util.jid";

local toplib = module:require("zalvo_top");

local function change(tag, apply)
	return function(ctx)
		local me = jid_util.bare(ctx.stanza.attr.from);
		local contacts, rooms = toplib.read(ctx.payload);
		local lists = toplib.of(me);
		apply(lists.contacts, contacts);
		apply(lists.rooms, rooms);
		module:add_timer(0, function() toplib.push(me, tag, contacts, rooms); end);
		return "<" .. tag .. "/>";
	end;
end

local handlers = {};

handlers[toplib.NS] = {
	queryTopContact = function(ctx)
		local lists = toplib.of(jid_util.bare(ctx.stanza.attr.from));
		return toplib.element("queryTopContact", lists.contacts, lists.rooms);
	end,
	addTopContacts = change("addTopContacts", toplib.add),
	deleteTopContacts = change("deleteTopContacts", toplib.remove),
};

return handlers;
